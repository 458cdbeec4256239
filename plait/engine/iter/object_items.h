#pragma once
// The visible entries of one map or sequence object at a clock (now, without one): per key or
// element the winning value, the op holding it, and whether other values are visible too.

#include <cstdint>
#include <string>
#include <vector>

#include "plait/engine/clock.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/value.h"

namespace plait::iter {

struct MapItem {
  std::string key;
  Value value;
  OpId id;
  bool conflict = false;
  std::uint64_t pos = 0;  // the row of the winning op
};

struct ListItem {
  std::uint64_t index = 0;  // in elements for a list, in text units for text
  Value value;
  OpId id;
  bool conflict = false;
  std::uint64_t pos = 0;  // the row of the winning op
};

std::vector<MapItem> map_items(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock);
// Marks take no place in a sequence and are left out.
std::vector<ListItem> list_items(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock);

}  // namespace plait::iter
