#pragma once
// The kind of an op as a column value: one byte holding its stored code 0 to 7.

#include <cstdint>
#include <string>

#include "strata/pack.h"

namespace strata {

enum class Action : std::uint8_t {
  MakeMap = 0,
  Set = 1,
  MakeList = 2,
  Delete = 3,
  MakeText = 4,
  Increment = 5,
  MakeTable = 6,
  Mark = 7,
};

// The action of a stored code; a code above 7 is an InvalidValue.
inline expected<Action, PackError> action_from_code(std::uint64_t code) {
  if (code > 7) {
    return unexpected(PackError::invalid_value("valid action (integer between 0 and 7)",
                                               "unexpected integer: " + std::to_string(code)));
  }
  return static_cast<Action>(code);
}

template <>
struct Packable<Action> {
  static std::size_t width(Action) { return 1; }
  static void pack(Action a, ByteVec& out) { out.push_back(static_cast<std::uint8_t>(a)); }
  // Any ULEB128 number is read; a code above 7 is an InvalidValue.
  static UnpackResult<Action> unpack(Bytes in) {
    auto r = read_uleb(in);
    if (!r) return unexpected(r.error());
    auto a = action_from_code(r->value);
    if (!a) return unexpected(a.error());
    return Unpacked<Action>{r->len, *a};
  }
};

}  // namespace strata
