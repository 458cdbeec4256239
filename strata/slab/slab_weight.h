#pragma once
// SlabWeight: what a span tree node knows about the slabs below it without decoding them:
// the number of items, their accumulated weight and the bounds of their aggregate values.

#include <cstdint>

namespace strata {

struct SlabWeight {
  uint64_t pos = 0;  // items covered
  uint64_t acc = 0;  // sum of the items' aggregates
  uint32_t min = 0;  // smallest non-zero aggregate, 0 when there is none
  uint32_t max = 0;  // largest aggregate, 0 when there is none

  // The weight of one slab (any element with len, acc, min and max).
  template <class S>
  static SlabWeight alloc(const S& slab) {
    return SlabWeight{static_cast<uint64_t>(slab.len), static_cast<uint64_t>(slab.acc),
                      static_cast<uint32_t>(slab.min), static_cast<uint32_t>(slab.max)};
  }

  // Joins other into this weight; commutative and associative.
  void union_with(const SlabWeight& other) {
    pos += other.pos;
    acc += other.acc;
    if (other.max > max) max = other.max;
    if (min == 0 || (other.min != 0 && other.min < min)) min = other.min;
  }

  SlabWeight and_(const SlabWeight& other) const {
    SlabWeight joined = *this;
    joined.union_with(other);
    return joined;
  }

  // Takes a removed weight out in place when it carried neither bound of this weight;
  // answers false (and changes nothing) when the weight must be recomputed instead.
  bool subtract(const SlabWeight& removed) {
    bool max_kept = removed.max == 0 || max > removed.max;
    bool min_kept = removed.min == 0 || (min != 0 && min < removed.min);
    if (!max_kept || !min_kept) return false;
    pos -= removed.pos;
    acc = acc > removed.acc ? acc - removed.acc : 0;
    return true;
  }

  // Whether an aggregate in the closed range lo..hi may lie within these bounds.
  bool intersects(uint64_t lo, uint64_t hi) const { return lo <= max && hi >= min; }

  // Whether the aggregate v (not 0) may lie within these bounds.
  bool contains(uint32_t v) const { return min != 0 && min <= v && v <= max; }

  friend bool operator==(const SlabWeight&, const SlabWeight&) = default;
};

}  // namespace strata
