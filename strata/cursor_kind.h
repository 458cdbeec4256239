#pragma once
// What every column cursor kind declares, and the per-kind operations table `ColumnCursor<C>`
// (load, init_null, recompute_min_max, seek, copy_between, open_splice, finish_splice, splice),
// specialised by each kind's header.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "strata/aggregate.h"
#include "strata/slab.h"

namespace strata {

enum class CursorKind { RunLength, Delta, Boolean, Raw };

// The most items a loaded column may hold. Run counts are written as signed 64-bit numbers,
// so no run, however runs merge, may grow past this.
constexpr std::uint64_t kMaxItems = static_cast<std::uint64_t>(INT64_MAX);

// The slabs of a column loaded from stored bytes, with its item count. A column of no items is
// one empty slab.
struct LoadedColumn {
  std::vector<Slab> slabs;
  std::uint64_t len = 0;
};

// What an in-slab splice yields: the replacement slabs (none when every item of the slab was
// deleted and nothing inserted: the column then drops the slab), the items added and deleted,
// and the accumulated weight of the slab's items before the splice point.
struct SpliceOutcome {
  std::vector<Slab> slabs;
  std::uint64_t added = 0;
  std::uint64_t deleted = 0;
  Acc acc_before = 0;
};

template <class C>
struct ColumnCursor;

}  // namespace strata
