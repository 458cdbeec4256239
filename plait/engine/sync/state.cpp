#include "plait/engine/sync/state.h"

#include <algorithm>

#include "plait/engine/storage/leb128.h"

namespace plait::sync {

std::vector<std::uint8_t> encode_state(const std::vector<ChangeHash>& shared_heads) {
  std::vector<std::uint8_t> out{0x43};
  write_uleb128(out, shared_heads.size());
  for (const auto& h : shared_heads) out.insert(out.end(), h.bytes.begin(), h.bytes.end());
  return out;
}

strata::expected<std::vector<ChangeHash>, StateDecodeError> decode_state(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return strata::unexpected(StateDecodeError::not_enough_input());
  if (bytes[0] != 0x43) return strata::unexpected(StateDecodeError::wrong_type(bytes[0]));
  auto count = leb128_u64(parse::Input(bytes).skip(1));
  if (!count)
    return strata::unexpected(count.error().is_incomplete() ? StateDecodeError::not_enough_input()
                                                            : StateDecodeError::parse());
  parse::Input in = count->rest;
  std::vector<ChangeHash> heads;
  for (std::uint64_t i = 0; i < count->value; ++i) {
    if (in.remaining() < 32) return strata::unexpected(StateDecodeError::not_enough_input());
    ChangeHash h;
    std::copy_n(in.bytes().begin(), 32, h.bytes.begin());
    heads.push_back(h);
    in = in.skip(32);
  }
  return heads;
}

}  // namespace plait::sync
