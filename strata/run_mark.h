#pragma once
// A place in a slab's runs where a scan may start instead of at the first run: the head of a
// run, with what the runs before it hold. A scan for an item past `items` reads the same runs
// from here as from the slab's start, so it answers the same.

#include <cstddef>
#include <cstdint>

#include "strata/aggregate.h"
#include "strata/slab.h"

namespace strata {

struct RunMark {
  std::size_t off = 0;      // byte offset of the run's head
  std::uint64_t items = 0;  // items before the run
  Acc acc = 0;              // their weight (run-length and boolean slabs)
  std::uint64_t abs = 0;    // the running value before the run (delta slabs)
  bool value = false;       // the run's value (boolean slabs)

  // The slab's first run.
  static RunMark start(const Slab& slab) { return RunMark{0, 0, 0, static_cast<std::uint64_t>(slab.abs()), false}; }
};

}  // namespace strata
