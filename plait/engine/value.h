#pragma once
// Value: what a property holds, a nested object of some kind or a scalar.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plait/engine/obj_type.h"
#include "plait/engine/scalar_value.h"

namespace plait {

class Value {
 public:
  Value(ObjType t) : v_(t) {}
  Value(ScalarValue s) : v_(std::move(s)) {}

  bool is_object() const { return v_.index() == 0; }
  bool is_scalar() const { return v_.index() == 1; }
  ObjType obj_type() const { return std::get<0>(v_); }
  const ScalarValue& scalar() const { return std::get<1>(v_); }
  ScalarValue& scalar_mut() { return std::get<1>(v_); }

  // The text when the value is a Str scalar.
  std::optional<std::string_view> to_str() const {
    if (is_scalar() && scalar().is(ScalarKind::Str)) return std::string_view(scalar().as_str());
    return std::nullopt;
  }
  // An object shows its kind, a scalar its display text.
  std::string to_string() const {
    return is_object() ? std::string(plait::to_string(obj_type())) : scalar().to_string();
  }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<ObjType, ScalarValue> v_;
};

}  // namespace plait
