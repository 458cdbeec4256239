#pragma once
// TypeOfPlaitValue: the kind of a value a document holds, which the value mapping compares with
// the kind it is about to write. Unknown scalars carry their type code.

#include <cstdint>

#include "plait/scalar_value.h"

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

  friend bool operator==(const TypeOfPlaitValue& a, const TypeOfPlaitValue& b) {
    return a.kind == b.kind && (a.kind != Kind::unknown || a.typeCode == b.typeCode);
  }
};

}  // namespace inkslate::plait
