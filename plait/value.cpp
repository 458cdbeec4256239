/*
 * Guards access to the two cases of a stored value, and describes and hashes it. Callers test
 * isObject or isScalar before asking for a payload, as the description and hash here do.
 */
#include "plait/value.h"

#include "plait/hasher.h"
#include "strata/check.h"

namespace inkslate::plait {

const ObjId& Value::objId() const {
  STRATA_CHECK(isObject(), "value is not an object");
  return std::get<ObjectValue>(v_).id;
}

ObjType Value::objType() const {
  STRATA_CHECK(isObject(), "value is not an object");
  return std::get<ObjectValue>(v_).type;
}

const ScalarValue& Value::scalar() const {
  STRATA_CHECK(isScalar(), "value is not a scalar");
  return std::get<ScalarValue>(v_);
}

std::string Value::debugDescription() const {
  if (isObject()) {
    return "Object<" + objId().debugDescription() + ", " + plait::debugDescription(objType()) + ">";
  }
  return "ScalarValue<" + scalar().description() + ">";
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::Value>::operator()(const inkslate::plait::Value& v) const {
  inkslate::plait::Hasher h;
  if (v.isObject()) {
    // The leading 0 or 1 marks the case, keeping objects and scalars apart in the hash input. Id
    // and type both follow, since equality compares both.
    h.combine(0);
    h.combineBytes(v.objId().bytes());
    h.combine(static_cast<std::uint8_t>(v.objType()));
  } else {
    h.combine(1);
    h.combine(std::hash<inkslate::plait::ScalarValue>{}(v.scalar()));
  }
  return h.finish();
}
