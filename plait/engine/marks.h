#pragma once
// Mark: a named value over a range [start, end) of a text, as readers and patches report it.

#include <cstdint>
#include <string>

#include "plait/engine/scalar_value.h"

namespace plait::marks {

struct Mark {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string name;
  ScalarValue value;
  friend bool operator==(const Mark&, const Mark&) = default;
};

}  // namespace plait::marks
