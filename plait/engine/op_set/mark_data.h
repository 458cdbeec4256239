#pragma once
// MarkData: the name and value of a rich-text mark, owned.

#include <map>
#include <string>

#include "plait/engine/op_id.h"
#include "plait/engine/scalar_value.h"

namespace plait {

struct MarkData {
  std::string name;
  ScalarValue value;
  friend bool operator==(const MarkData&, const MarkData&) = default;
};

// Open marks by the id of their begin, in the document's op order: for each name the last one
// is in force.
using MarkMap = std::map<OpId, MarkData, IdOrder>;

}  // namespace plait
