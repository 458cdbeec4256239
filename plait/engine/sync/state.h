#pragma once
// The bytes of a per-peer sync state: only its shared heads are ever written.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/change_hash.h"
#include "strata/expected.h"

namespace plait::sync {

class StateDecodeError {
 public:
  enum class Kind { Parse, WrongType, NotEnoughInput };
  // The text shows in its debug form, quoted.
  static StateDecodeError parse() { return {Kind::Parse, "\"bad leb128 encoding\""}; }
  static StateDecodeError wrong_type(std::uint8_t found) {
    return {Kind::WrongType, "wrong type: expected one of [67] but found " + std::to_string(found)};
  }
  static StateDecodeError not_enough_input() { return {Kind::NotEnoughInput, "not enough input"}; }
  Kind kind() const { return kind_; }
  const std::string& to_string() const { return text_; }

 private:
  StateDecodeError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
  Kind kind_;
  std::string text_;
};

// 0x43, the count, the hashes.
std::vector<std::uint8_t> encode_state(const std::vector<ChangeHash>& shared_heads);
// The shared heads; every other field of a decoded state starts fresh.
strata::expected<std::vector<ChangeHash>, StateDecodeError> decode_state(std::span<const std::uint8_t> bytes);

}  // namespace plait::sync
