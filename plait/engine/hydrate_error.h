/*
 * Describes a failure by a kind and two ready-made strings, one worded for people and one in debug
 * form. A static factory per kind builds both strings up front from its argument, and the
 * constructor is private, so the three parts stay in step. Callers branch on the kind and read the
 * texts through const accessors.
 */
#pragma once
// Why hydrating values or applying a patch to a hydrated value failed.

#include <cstddef>
#include <string>

namespace plait {

class HydrateError {
 public:
  // Cases in this order.
  enum class Kind {
    Fail, InvalidIndex, InvalidKey, BadIncrement, InvalidMapOp, InvalidListOp, InvalidTextOp,
    ApplyInvalidProp, InvalidEncoding,
  };

  static HydrateError fail() { return {Kind::Fail, "general failure", "Fail"}; }
  // The index survives only inside the two strings: 7 gives "invalid index 7 for sequence" and
  // "InvalidIndex(7)".
  static HydrateError invalid_index(std::size_t index) {
    auto n = std::to_string(index);
    return {Kind::InvalidIndex, "invalid index " + n + " for sequence", "InvalidIndex(" + n + ")"};
  }
  static HydrateError invalid_key(const std::string& key) {
    return {Kind::InvalidKey, "invalid key " + key + " for map", "InvalidKey(" + key + ")"};
  }
  static HydrateError bad_increment() { return {Kind::BadIncrement, "increment of a non-counter", "BadIncrement"}; }
  static HydrateError invalid_map_op() { return {Kind::InvalidMapOp, "invalid op applied to map", "InvalidMapOp"}; }
  static HydrateError invalid_list_op() { return {Kind::InvalidListOp, "invalid op appied to list", "InvalidListOp"}; }
  // The patch action in its debug form; the message says "map" for text objects too.
  static HydrateError invalid_text_op(const std::string& action_debug) {
    return {Kind::InvalidTextOp, "invalid op applied to map: " + action_debug,
            "InvalidTextOp(" + action_debug + ")"};
  }
  static HydrateError apply_invalid_prop(const std::string& action_debug) {
    return {Kind::ApplyInvalidProp, "invalid prop in patch: " + action_debug,
            "ApplyInvalidProp(" + action_debug + ")"};
  }
  static HydrateError invalid_encoding() {
    return {Kind::InvalidEncoding, "invalid encoding for text value", "InvalidEncoding"};
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& debug() const { return debug_; }
  // The debug text is left out. An index, key or action is part of the message, so two errors of
  // one kind with different details still compare unequal.
  friend bool operator==(const HydrateError& a, const HydrateError& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_;
  }

 private:
  HydrateError(Kind k, std::string m, std::string d)
      : kind_(k), message_(std::move(m)), debug_(std::move(d)) {}
  Kind kind_;
  std::string message_;
  std::string debug_;
};

}  // namespace plait
