#pragma once
// Writes a change chunk from its header fields and already encoded op columns, in the body
// layout every change of the engine shares: deps, actor, seq, start op, time, message (absent
// and empty alike), other actors, column directory, column data, then the extra bytes as they
// are.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

class ActorMapper;

struct ChangeFields {
  std::vector<ChangeHash> deps;
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;  // never 0
  std::int64_t timestamp = 0;
  std::optional<std::string> message;
  std::vector<ActorId> others;
  std::span<const std::uint8_t> extra_bytes;
};

// A verified stored change owning its bytes, or why it does not read back (fields taken from
// outside input: an unknown action, an increment by a non-number, counters past 32 bits, a
// message that is not UTF-8). With own_ops (the count of ops a transaction made) the ops are
// not read back.
strata::expected<storage::Change, std::string> write_change(
    const ChangeFields& fields, const storage::ChangeOpsColumns& cols, std::span<const std::uint8_t> column_bytes,
    std::optional<std::size_t> own_ops = std::nullopt);

// An op with its actors in change-local numbering.
storage::StoredOp to_stored_op(const OpFields& op, const ActorMapper& mapper);

}  // namespace plait::op_set2
