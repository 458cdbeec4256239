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

  std::optional<MapItem> next() {
    auto d = groups_.next();
    if (!d) return std::nullopt;
    return MapItem{std::move(d->key), std::move(d->value), d->id, d->conflict, d->pos};
  }

 private:
  KeyGroupDiff groups_;
};

}  // namespace plait::iter
