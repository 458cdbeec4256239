#pragma once
// The lists every stored form shares: a count of 32-byte change hashes, and length-prefixed
// actor ids. Lists grow as their items are read, never by the count alone.

#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/storage/leb128.h"

namespace plait::storage {

LebResult<std::vector<ChangeHash>> parse_change_hashes(parse::Input in);
LebResult<ActorId> parse_actor_id(parse::Input in);
LebResult<std::vector<ActorId>> parse_actor_ids(parse::Input in);

void write_change_hashes(std::vector<std::uint8_t>& out, std::span<const ChangeHash> hashes);
void write_actor_id(std::vector<std::uint8_t>& out, const ActorId& actor);

}  // namespace plait::storage
