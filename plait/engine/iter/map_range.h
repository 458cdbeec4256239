#pragma once
// MapRange: the visible keys of one map object at a clock (now, without one), in key order,
// each with its winning value, the op holding it and whether other values are visible too.

#include <optional>

#include "plait/engine/iter/key_group_diff.h"
#include "plait/engine/iter/object_items.h"

namespace plait::iter {

class MapRange {
 public:
  // Nothing to walk.
  MapRange() = default;
  MapRange(const op_set2::OpSet& ops, op_set2::RowRange range, std::optional<Clock> clock)
      : groups_(ops, range, ViewClocks::current(std::move(clock))) {}

  std::optional<MapItem> next() { return item(groups_.next()); }
  // Moves to the rows of another map, never backwards.
  std::optional<MapItem> shift_next(op_set2::RowRange range) {
    return item(groups_.shift_next(range));
  }

 private:
  static std::optional<MapItem> item(std::optional<KeyDiff> d) {
    if (!d) return std::nullopt;
    return MapItem{std::move(d->key), std::move(d->value), d->id, d->conflict, d->pos};
  }

  KeyGroupDiff groups_;
};

}  // namespace plait::iter
