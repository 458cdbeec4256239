#pragma once
// Mark: the mark name with value over the range [start, end) of a text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "plait/scalar_value.h"

namespace inkslate::plait {

struct Mark {
  Mark(std::uint64_t start, std::uint64_t end, std::string name, ScalarValue value)
      : start(start), end(end), name(std::move(name)), value(std::move(value)) {}

  std::uint64_t start;
  std::uint64_t end;
  std::string name;
  ScalarValue value;

  // Names compare as texts do; the value as a scalar, so Int 1 and Uint 1 differ.
  friend bool operator==(const Mark& a, const Mark& b);
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::Mark> {
  std::size_t operator()(const inkslate::plait::Mark& m) const;
};
