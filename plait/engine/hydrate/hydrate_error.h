/*
 * Pairs a failure kind with a message that is built once, when the error is made. The constructor
 * is private, so the named static functions fix which wording goes with which kind. The apply
 * methods of hydrated values return the error in an optional, where an empty optional means
 * success.
 */
#pragma once
// HydrateError: why a patch does not apply to a hydrated value.

#include <cstddef>
#include <string>

namespace plait::hydrate {

class HydrateError {
 public:
  enum class Kind {
    Fail, InvalidIndex, InvalidKey, BadIncrement, InvalidMapOp, InvalidListOp, InvalidTextOp,
    ApplyInvalidProp, InvalidEncoding,
  };

  static HydrateError invalid_index(std::size_t i) {
    return {Kind::InvalidIndex, "invalid index " + std::to_string(i) + " for sequence"};
  }
  static HydrateError invalid_key(const std::string& key) {
    return {Kind::InvalidKey, "invalid key " + key + " for map"};
  }
  static HydrateError bad_increment() { return {Kind::BadIncrement, "increment of a non-counter"}; }
  static HydrateError invalid_map_op() { return {Kind::InvalidMapOp, "invalid op applied to map"}; }
  static HydrateError invalid_list_op() { return {Kind::InvalidListOp, "invalid op appied to list"}; }
  // The same words for a text object; action_debug is the action's debug form.
  static HydrateError invalid_text_op(const std::string& action_debug) {
    return {Kind::InvalidTextOp, "invalid op applied to map: " + action_debug};
  }
  static HydrateError invalid_encoding() {
    return {Kind::InvalidEncoding, "invalid encoding for text value"};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // Compares the message as well as the kind, so invalid_index(1) and invalid_index(2) are not
  // equal.
  friend bool operator==(const HydrateError&, const HydrateError&) = default;

 private:
  HydrateError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace plait::hydrate
