#pragma once
// Why an object's content could not be replaced by a new value.

#include <variant>

#include "plait/engine/error.h"

namespace plait {

// The new value would change the object's type.
struct ChangeObjectType {
  friend bool operator==(const ChangeObjectType&, const ChangeObjectType&) = default;
};

class UpdateObjectError {
 public:
  UpdateObjectError(ChangeObjectType c) : v_(c) {}
  UpdateObjectError(PlaitError e) : v_(std::move(e)) {}

  bool changes_object_type() const { return v_.index() == 0; }
  const PlaitError* engine() const { return std::get_if<PlaitError>(&v_); }
  // "cannot change object type", or the engine error's own message.
  std::string message() const {
    return changes_object_type() ? "cannot change object type" : engine()->message();
  }
  friend bool operator==(const UpdateObjectError&, const UpdateObjectError&) = default;

 private:
  std::variant<ChangeObjectType, PlaitError> v_;
};

}  // namespace plait
