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
#include "strata/run_extend.h"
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
    } else if constexpr (K::kKind == CursorKind::RunLength && !K::kMarkIndex) {
      // As for delta slabs below: whole runs are passed by their counts and values alone.
      if (!cursor.in_lit()) {
        const auto [passed, weight] = pass_rle_runs(n);
        pos_left -= passed;
        acc_left = acc_sub(acc_left, weight);
        n -= passed;
      }
    } else if constexpr (K::kKind == CursorKind::Delta) {
      // Whole runs before the item are passed by their numbers alone: a reader placed inside a
      // counter slab would otherwise decode every run before it, bounds and all.
      if (!cursor.rle.in_lit()) {
        const uint64_t passed = pass_delta_runs(n);
        pos_left -= passed;
        n -= passed;
      }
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

  // Run-length slabs: moves the cursor, standing at a run's head (not inside a literal run),
  // past the whole runs that hold at most n items together; answers the items passed and their
  // weight. Stops early where a number or value does not read, for the decoder to meet it.
  std::pair<uint64_t, Acc> pass_rle_runs(uint64_t n)
    requires(K::kKind == CursorKind::RunLength)
  {
    using T = typename K::Value;
    using run_extend_detail::fast_sleb;
    using run_extend_detail::fast_uleb;
    std::size_t off = cursor.offset;
    uint64_t passed = 0;
    Acc weight = 0;
    while (off < slab.size()) {
      const auto head = fast_sleb(slab, off);
      if (!head) break;
      std::size_t at = off + head.len;
      uint64_t count = 0;
      Acc w = 0;
      if (head.value > 0) {
        count = static_cast<uint64_t>(head.value);
        if (count > n - passed) break;
        const auto value = Packable<T>::unpack(slab.subspan(at));
        if (!value) break;
        w = count * K::acc_agg(value->value);
        at += value->len;
      } else if (head.value < 0) {
        count = 0 - static_cast<uint64_t>(head.value);
        if (count > n - passed) break;
        uint64_t i = 0;
        for (; i < count; ++i) {
          const auto value = Packable<T>::unpack(slab.subspan(at));
          if (!value) break;
          w += K::acc_agg(value->value);
          at += value->len;
        }
        if (i < count) break;
      } else {
        const auto nulls = fast_uleb(slab, at);
        if (!nulls) break;
        count = static_cast<uint64_t>(nulls.value);
        if (count > n - passed) break;
        at += nulls.len;
      }
      passed += count;
      weight += w;
      off = at;
    }
    cursor.offset = off;
    cursor.index += passed;
    cursor.acc += weight;
    return {passed, weight};
  }

  // Delta slabs: moves the cursor, standing at a run's head (not inside a literal run), past
  // the whole runs that hold at most n items together, with the running value; answers the
  // items passed. Stops early where a number does not read, for the decoder to meet it.
  uint64_t pass_delta_runs(uint64_t n)
    requires(K::kKind == CursorKind::Delta)
  {
    using run_extend_detail::fast_sleb;
    using run_extend_detail::fast_uleb;
    std::size_t off = cursor.rle.offset;
    auto abs = static_cast<std::uint64_t>(cursor.abs);
    uint64_t passed = 0;
    while (off < slab.size()) {
      const auto head = fast_sleb(slab, off);
      if (!head) break;
      std::size_t at = off + head.len;
      uint64_t count = 0;
      if (head.value > 0) {
        count = static_cast<uint64_t>(head.value);
        if (count > n - passed) break;
        const auto d = fast_sleb(slab, at);
        if (!d) break;
        abs += count * static_cast<std::uint64_t>(d.value);
        at += d.len;
      } else if (head.value < 0) {
        count = 0 - static_cast<uint64_t>(head.value);
        if (count > n - passed) break;
        std::uint64_t sum = 0;
        uint64_t i = 0;
        for (; i < count; ++i) {
          const auto d = fast_sleb(slab, at);
          if (!d) break;
          sum += static_cast<std::uint64_t>(d.value);
          at += d.len;
        }
        if (i < count) break;
        abs += sum;
      } else {
        const auto nulls = fast_uleb(slab, at);
        if (!nulls) break;
        count = static_cast<uint64_t>(nulls.value);
        if (count > n - passed) break;
        at += nulls.len;
      }
      passed += count;
      off = at;
    }
    cursor.rle.offset = off;
    cursor.rle.index += passed;
    cursor.abs = static_cast<std::int64_t>(abs);
    return passed;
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
