#pragma once
// One immutable piece of a column: its encoded bytes in a shared block, the number of items
// they hold, the sum and bounds of the items' aggregates and, for delta columns, the running
// value before its first item. Copying a slab copies a reference, never the bytes.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "strata/aggregate.h"
#include "strata/pack.h"
#include "strata/slab_bytes.h"

namespace strata {

class Slab {
 public:
  // The empty slab: no bytes, no items, every number 0.
  Slab() = default;
  // Holds a copy of the bytes, or takes over a block; min and max start at 0 (set later by the
  // kind's recompute_min_max).
  Slab(Bytes bytes, std::size_t len, Acc acc, std::int64_t abs) : Slab(SlabBytes(bytes), len, acc, abs) {}
  Slab(SlabBytes bytes, std::size_t len, Acc acc, std::int64_t abs)
      : data_(std::move(bytes)), len_(len), acc_(acc), abs_(abs) {}

  Bytes bytes() const { return data_.view(); }
  std::size_t byte_len() const { return data_.size(); }
  // The bytes [start, end); a range outside the slab is a caller's broken invariant.
  Bytes index(std::size_t start, std::size_t end) const;

  std::size_t len() const { return len_; }
  Acc acc() const { return acc_; }
  Agg min() const { return min_; }
  Agg max() const { return max_; }
  std::int64_t abs() const { return abs_; }
  void set_min_max(Agg min, Agg max) {
    min_ = min;
    max_ = max;
  }
  // Number of owners of the byte block (0 for a slab without bytes).
  long use_count() const { return data_.use_count(); }

  // The bytes for an edit in place, when no other slab shares them (shared bytes must stay as
  // they are); false otherwise and for a slab without bytes.
  SlabBytes::Edit sole_bytes() { return data_.sole(); }
  // After an edit in place of the bytes: n more items, weighing acc more.
  void grow(std::size_t n, Acc acc) {
    len_ += n;
    acc_ += acc;
  }

 private:
  SlabBytes data_;
  std::size_t len_ = 0;
  Acc acc_ = 0;
  Agg min_ = 0;
  Agg max_ = 0;
  std::int64_t abs_ = 0;
};

// Every tree node holds up to 31 slabs and a long history holds tens of thousands.
static_assert(sizeof(Slab) <= 40, "a slab stays small");

// A slab's weight in the span tree: items, accumulated weight and aggregate bounds.
struct SlabWeight {
  std::uint64_t pos = 0;
  Acc acc = 0;
  Agg min = 0;
  Agg max = 0;

  static SlabWeight alloc(const Slab& s) { return {s.len(), s.acc(), s.min(), s.max()}; }
  // Joins another weight: pos and acc add (wrapping), min is the smaller non-zero minimum,
  // max the larger maximum.
  void union_with(const SlabWeight& o) {
    pos += o.pos;
    acc += o.acc;
    min = min_of(min, o.min);
    if (o.max > max) max = o.max;
  }
  // Adds the count and accumulated weight alone (wrapping), the bounds left as they are.
  void add_counts(const SlabWeight& o) {
    pos += o.pos;
    acc += o.acc;
  }
  SlabWeight and_(const SlabWeight& o) const {
    SlabWeight w = *this;
    w.union_with(o);
    return w;
  }
  // Takes a removed weight out in place when it carried neither bound of this weight (pos
  // drops, acc drops but not below 0); answers false, changing nothing, when the weight must
  // be recomputed instead.
  bool subtract(const SlabWeight& removed) {
    bool max_kept = removed.max == 0 || max > removed.max;
    bool min_kept = removed.min == 0 || (min != 0 && min < removed.min);
    if (!max_kept || !min_kept) return false;
    pos -= removed.pos;
    acc = acc > removed.acc ? acc - removed.acc : 0;
    return true;
  }
  // Takes out the weight of a slab replaced by one weighing `added`, already joined in, in
  // place when `added` reaches both bounds of the removed one (so the bounds stand); answers
  // false, changing nothing, when the weight must be recomputed instead.
  bool subtract_replaced(const SlabWeight& removed, const SlabWeight& added) {
    const bool max_kept = removed.max == 0 || added.max >= removed.max;
    const bool min_kept = removed.min == 0 || (added.min != 0 && added.min <= removed.min);
    if (!max_kept || !min_kept) return subtract(removed);
    pos -= removed.pos;
    acc = acc > removed.acc ? acc - removed.acc : 0;
    return true;
  }
  // Whether an aggregate in the closed range lo..hi may lie within these bounds.
  bool intersects(std::uint64_t lo, std::uint64_t hi) const { return lo <= max && hi >= min; }
  friend bool operator==(const SlabWeight&, const SlabWeight&) = default;
};

}  // namespace strata
