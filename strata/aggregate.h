#pragma once
// Aggregates of column items. An Agg is the small weight of one item (0 means "none" and never
// takes part in sums, minima or maxima); an Acc is the sum of Aggs of a range of items.

#include <cstdint>

#include "strata/check.h"

namespace strata {

using Agg = std::uint32_t;
using Acc = std::uint64_t;

// How many whole `agg`s fit into `acc`. Dividing by an Agg of 0 is a caller's broken invariant.
inline std::uint64_t acc_div(Acc acc, Agg agg) {
  STRATA_CHECK(agg != 0, "attempt to divide by zero");
  return acc / agg;
}

// Takes a non-zero Agg into a running minimum and maximum of non-zero Aggs.
inline void widen_bounds(Agg a, Agg& min, Agg& max) {
  if (a == 0) return;
  if (min == 0 || a < min) min = a;
  if (a > max) max = a;
}

// The smaller of two minima where 0 means "none".
inline Agg min_of(Agg a, Agg b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

}  // namespace strata
