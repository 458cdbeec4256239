#pragma once
// PlaitError: the engine's error at its document interface (the cases the storage format
// raises), each with its message.

#include <cstdint>
#include <string>

#include "strata/pack.h"

namespace plait {

class PlaitError {
 public:
  enum class Kind {
    InvalidActorIndex,
    InvalidIndex,
    InvalidCursorFormat,
    Load,           // a load error, shown as it is
    EncodingError,  // a column value decoding error, shown as it is
    Unbundle,
    // change graph
    ChangeGraph,
    InvalidSeq,
  };

  static PlaitError invalid_actor_index(std::size_t index) {
    return PlaitError(Kind::InvalidActorIndex, "invalid actor index `" + std::to_string(index) + "`");
  }
  static PlaitError invalid_index(std::size_t index) {
    return PlaitError(Kind::InvalidIndex, "index " + std::to_string(index) + " is out of bounds");
  }
  static PlaitError invalid_cursor_format() {
    return PlaitError(Kind::InvalidCursorFormat, "cursor format is invalid");
  }
  static PlaitError load(std::string load_error_text) {
    return PlaitError(Kind::Load, std::move(load_error_text));
  }
  static PlaitError encoding(const strata::PackError& e) {
    return PlaitError(Kind::EncodingError, e.message());
  }
  static PlaitError unbundle(const std::string& inner) {
    return PlaitError(Kind::Unbundle, "failed to unbundle: " + inner);
  }

  // A change the graph does not hold was named.
  static PlaitError change_graph() {
    return PlaitError(Kind::ChangeGraph,
                      "attempted to derive a clock for a change with dependencies we don't have");
  }
  static PlaitError invalid_seq(std::uint64_t seq) {
    return PlaitError(Kind::InvalidSeq, "seq " + std::to_string(seq) + " is out of bounds");
  }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  friend bool operator==(const PlaitError&, const PlaitError&) = default;

 private:
  PlaitError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace plait
