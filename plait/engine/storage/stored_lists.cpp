/*
 * Reads and writes counted hash lists and length-prefixed actor ids, with every count and length
 * in unsigned LEB128. Each parser returns its value with the input left after it, so reads are
 * chained by passing that rest on. The writers append to out in the form the parsers read.
 */
#include "plait/engine/storage/stored_lists.h"

#include <algorithm>

namespace plait::storage {

LebResult<std::vector<ChangeHash>> parse_change_hashes(parse::Input in) {
  auto count = leb128_u64(in);
  if (!count) return strata::unexpected(count.error());
  in = count->rest;
  std::vector<ChangeHash> out;
  for (std::uint64_t i = 0; i < count->value; ++i) {
    // Tested for each hash, so a huge count over short input fails at the first missing one. With
    // 20 bytes left, the error reports 12 more needed.
    if (in.remaining() < 32) return parse::incomplete<leb128::Error>(32 - in.remaining());
    ChangeHash h;
    std::copy_n(in.bytes().begin(), 32, h.bytes.begin());
    out.push_back(h);
    in = in.skip(32);
  }
  return parse::Parsed<std::vector<ChangeHash>>{in, std::move(out)};
}

LebResult<ActorId> parse_actor_id(parse::Input in) {
  auto len = leb128_u64(in);
  if (!len) return strata::unexpected(len.error());
  in = len->rest;
  if (in.remaining() < len->value)
    return parse::incomplete<leb128::Error>(static_cast<std::size_t>(len->value - in.remaining()));
  // The cast loses nothing, as the length was just found to be no more than the bytes remaining.
  const auto n = static_cast<std::size_t>(len->value);
  return parse::Parsed<ActorId>{in.skip(n), ActorId(in.bytes().first(n))};
}

LebResult<std::vector<ActorId>> parse_actor_ids(parse::Input in) {
  auto count = leb128_u64(in);
  if (!count) return strata::unexpected(count.error());
  in = count->rest;
  std::vector<ActorId> out;
  for (std::uint64_t i = 0; i < count->value; ++i) {
    auto a = parse_actor_id(in);
    if (!a) return strata::unexpected(a.error());
    out.push_back(std::move(a->value));
    in = a->rest;
  }
  return parse::Parsed<std::vector<ActorId>>{in, std::move(out)};
}

void write_change_hashes(std::vector<std::uint8_t>& out, std::span<const ChangeHash> hashes) {
  write_uleb128(out, hashes.size());
  for (const auto& h : hashes) out.insert(out.end(), h.bytes.begin(), h.bytes.end());
}

void write_actor_id(std::vector<std::uint8_t>& out, const ActorId& actor) {
  write_uleb128(out, actor.size());
  out.insert(out.end(), actor.to_bytes().begin(), actor.to_bytes().end());
}

}  // namespace plait::storage
