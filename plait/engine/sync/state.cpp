/*
 * Writes a sync state as a type byte followed by a hash list, and reads it back by checking in
 * that order: emptiness first, since the type byte is read by index, then the type, then the list.
 */
#include "plait/engine/sync/state.h"

#include <algorithm>

#include "plait/engine/storage/stored_lists.h"

namespace plait::sync {

std::vector<std::uint8_t> encode_state(const std::vector<ChangeHash>& shared_heads) {
  std::vector<std::uint8_t> out{0x43};
  storage::write_change_hashes(out, shared_heads);
  return out;
}

strata::expected<std::vector<ChangeHash>, StateDecodeError> decode_state(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return strata::unexpected(StateDecodeError::not_enough_input());
  if (bytes[0] != 0x43) return strata::unexpected(StateDecodeError::wrong_type(bytes[0]));
  auto heads = storage::parse_change_hashes(parse::Input(bytes).skip(1));
  // A list cut short is told apart from a malformed one.
  if (!heads)
    return strata::unexpected(heads.error().is_incomplete() ? StateDecodeError::not_enough_input()
                                                            : StateDecodeError::parse());
  return std::move(heads->value);
}

}  // namespace plait::sync
