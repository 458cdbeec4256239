#pragma once
// PlaitError: the engine's error at its document interface (the cases the storage format
// raises), each with its message.

#include <cstdint>
#include <string>
#include <string_view>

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
    // ---- raised by the readers ----
    InvalidObjId,
    InvalidOp,
    InvalidCursor,
    NotAnObject,
    HydrateError,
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

  // ---- raised by the readers ----
  static PlaitError invalid_obj_id(const std::string& id_text) {
    return PlaitError(Kind::InvalidObjId, "invalid obj id `" + id_text + "`");
  }
  static PlaitError invalid_op(std::string_view obj_type) {
    return PlaitError(Kind::InvalidOp,
                      "invalid op for object of type `" + std::string(obj_type) + "`");
  }
  static PlaitError invalid_cursor(const std::string& cursor_text) {
    return PlaitError(Kind::InvalidCursor, "cursor " + cursor_text + " is invalid");
  }
  static PlaitError not_an_object() {
    return PlaitError(Kind::NotAnObject, "id was not an object id");
  }
  // Shown as the hydrate error's own message.
  static PlaitError hydrate_error(std::string message) {
    return PlaitError(Kind::HydrateError, std::move(message));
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
