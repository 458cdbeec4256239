/*
 * Drains a range over one object's rows into a vector, keeping the order of the walk.
 */
#include "plait/engine/iter/object_items.h"

#include <optional>

#include "plait/engine/iter/list_range.h"
#include "plait/engine/iter/map_range.h"

namespace plait::iter {

namespace {

// The ranges own their clock, so the caller's is copied; null becomes absent, which reads now.
std::optional<Clock> copy(const Clock* clock) {
  return clock ? std::optional<Clock>(*clock) : std::nullopt;
}

}  // namespace

std::vector<MapItem> map_items(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  std::vector<MapItem> out;
  MapRange range(ops, ops.scope_to_obj(obj), copy(clock));
  while (auto item = range.next()) out.push_back(std::move(*item));
  return out;
}

std::vector<ListItem> list_items(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  std::vector<ListItem> out;
  // Only a text object counts in encoding units; any other type counts one per element.
  ListRange range(ops, ops.scope_to_obj(obj), copy(clock), ops.object_type(obj) == ObjType::Text);
  while (auto item = range.next()) out.push_back(std::move(*item));
  return out;
}

}  // namespace plait::iter
