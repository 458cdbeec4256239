#pragma once
// TypeOfPlaitValue: the kind of a value a document holds, which the value mapping compares with
// the kind it is about to write. Unknown scalars carry their type code.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "plait/scalar_value.h"
#include "plait/value.h"

namespace inkslate::plait {

struct TypeOfPlaitValue {
  enum class Kind : std::uint8_t {
    array, object, text, bytes, string, uint, int_, double_, counter, timestamp, bool_, unknown, null
  };

  Kind kind = Kind::null;
  std::uint8_t typeCode = 0;  // unknown only

  static TypeOfPlaitValue unknown(std::uint8_t typeCode) { return {Kind::unknown, typeCode}; }
  // The kind of a bare scalar; never array, object or text.
  static TypeOfPlaitValue fromScalar(const ScalarValue& v);
  // The kind of a stored value: a map is object, a list array, a text text.
  static TypeOfPlaitValue fromValue(const Value& v);

  // The case name as messages write it ("string", "int", "object"), "unknown(7)" for an unknown
  // scalar of type code 7.
  std::string description() const;

  friend bool operator==(const TypeOfPlaitValue& a, const TypeOfPlaitValue& b) {
    return a.kind == b.kind && (a.kind != Kind::unknown || a.typeCode == b.typeCode);
  }
};

}  // namespace inkslate::plait

// The case's position, then the type code of an unknown kind.
template <>
struct std::hash<inkslate::plait::TypeOfPlaitValue> {
  std::size_t operator()(const inkslate::plait::TypeOfPlaitValue& t) const;
};
