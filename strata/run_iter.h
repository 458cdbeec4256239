#pragma once
// RunIter: reads one slab run by run, and skips ahead by item count or by accumulated weight
// without handing out single items. Slab bytes were validated when the column was built, so a
// decoding failure here stops the process (inside the kind's next_run).

#include <cstdint>
#include <optional>
#include <utility>

#include "strata/aggregate.h"
#include "strata/column_traits.h"
#include "strata/cursor_kind.h"
#include "strata/slab.h"

namespace strata {

// Subtraction of weights never goes below 0.
inline Acc acc_sub(Acc a, Acc b) { return a > b ? a - b : 0; }

template <class C>
struct RunIter {
  using K = ColumnTraits<C>;
  using Run = typename K::Run;

  Bytes slab;                 // the slab's encoded bytes
  typename K::Cursor cursor;  // decoding state inside them
  uint64_t pos_left = 0;      // items not yet taken into a run
  Acc acc_left = 0;           // weight of those items

  RunIter() = default;
  explicit RunIter(const Slab& s)
      : slab(s.bytes()), cursor(K::cursor_at_start(s)), pos_left(s.len()), acc_left(s.acc()) {}

  // The weight a run adds to its column's Acc.
  static Acc weight_of(const Run& run) {
    return static_cast<Acc>(run.count) * K::acc_agg(run.value);
  }

  // The slab's next run with at least one item.
  std::optional<Run> next_run() {
    std::optional<Run> run = K::next_run(cursor, slab);
    if (!run) return std::nullopt;
    pos_left -= run->count;
    acc_left = acc_sub(acc_left, weight_of(*run));
    return run;
  }

  // The run holding the item n places ahead, its count cut to that item and the rest of the run.
  std::optional<Run> advance(uint64_t n) {
    if constexpr (K::kKind == CursorKind::Raw) {
      // One item per byte: the skipped bytes need no reading.
      const uint64_t jump = n < pos_left ? n : pos_left;
      cursor.offset += jump;
      pos_left -= jump;
      n -= jump;
    }
    while (true) {
      std::optional<Run> run = next_run();
      if (!run) return std::nullopt;
      if (n < run->count) {
        run->count -= n;
        return run;
      }
      n -= run->count;
    }
  }

  // Skips items until n units of weight are used up: (items skipped, the run standing on the
  // first item whose weight would carry the total past n). Zero-weight runs are passed whole.
  std::pair<uint64_t, std::optional<Run>> advance_acc(Acc n) {
    uint64_t skipped = 0;
    while (true) {
      std::optional<Run> run = next_run();
      if (!run) return {skipped, std::nullopt};
      const Agg v = K::acc_agg(run->value);
      const Acc whole = static_cast<Acc>(run->count) * v;
      if (v == 0 || n >= whole) {
        n -= v == 0 ? 0 : whole;
        skipped += run->count;
        continue;
      }
      const uint64_t q = acc_div(n, v);
      run->count -= q;
      return {skipped + q, run};
    }
  }
};

}  // namespace strata
