#pragma once
// MarkData: the name and value of a rich-text mark, owned.

#include <string>

#include "plait/engine/scalar_value.h"

namespace plait {

struct MarkData {
  std::string name;
  ScalarValue value;
  friend bool operator==(const MarkData&, const MarkData&) = default;
};

}  // namespace plait
