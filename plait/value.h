#pragma once
// Value: what a document holds at a map key or list index: an object of some kind, or a scalar.

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "plait/obj_id.h"
#include "plait/obj_type.h"
#include "plait/scalar_value.h"

namespace inkslate::plait {

class Value {
 public:
  static Value Object(ObjId id, ObjType type) { return Value(ObjectValue{std::move(id), type}); }
  static Value Scalar(ScalarValue s) { return Value(std::move(s)); }

  bool isObject() const { return v_.index() == 0; }
  bool isScalar() const { return v_.index() == 1; }
  // Payload of the case named; asking the other case is a broken invariant.
  const ObjId& objId() const;
  ObjType objType() const;
  const ScalarValue& scalar() const;

  // "Object<ObjId.ROOT, Map>" or "ScalarValue<Int(1)>".
  std::string debugDescription() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  struct ObjectValue {
    ObjId id;
    ObjType type;
    friend bool operator==(const ObjectValue&, const ObjectValue&) = default;
  };
  explicit Value(ObjectValue o) : v_(std::move(o)) {}
  explicit Value(ScalarValue s) : v_(std::move(s)) {}
  std::variant<ObjectValue, ScalarValue> v_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::Value> {
  std::size_t operator()(const inkslate::plait::Value& v) const;
};
