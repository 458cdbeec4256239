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
      // Whole runs before the item are passed by their counts and values alone: the decoder
      // keeps bounds and literal state for each run it reads.
      if (!cursor.in_lit()) {
        const Passed p = pass_whole_runs(cursor.offset, n, [&](std::size_t at) {
          const auto value = Packable<typename K::Value>::unpack(slab.subspan(at));
          return value ? std::optional(std::pair<std::size_t, uint64_t>(value->len, K::acc_agg(value->value)))
                       : std::nullopt;
        });
        cursor.offset = p.off;
        cursor.index += p.items;
        cursor.acc += p.sum;
        pos_left -= p.items;
        acc_left = acc_sub(acc_left, p.sum);
        n -= p.items;
      }
    } else if constexpr (K::kKind == CursorKind::Delta) {
      // So too in counter slabs, whose decoder works out bounds for each run: a reader placed
      // inside one decoded every run before it.
      if (!cursor.rle.in_lit()) {
        const Passed p = pass_whole_runs(cursor.rle.offset, n, [&](std::size_t at) {
          const auto d = run_extend_detail::fast_sleb(slab, at);
          return d ? std::optional(std::pair<std::size_t, uint64_t>(d.len, static_cast<uint64_t>(d.value)))
                   : std::nullopt;
        });
        cursor.rle.offset = p.off;
        cursor.rle.index += p.items;
        cursor.abs = static_cast<std::int64_t>(static_cast<uint64_t>(cursor.abs) + p.sum);
        pos_left -= p.items;
        n -= p.items;
      }
    } else if constexpr (K::kKind == CursorKind::Boolean) {
      // Whole runs before the item are passed by their counts alone (a seek in a flag column
      // mostly lands past dozens of them).
      for (;;) {
        const auto c = run_extend_detail::fast_uleb(slab, cursor.offset);
        if (!c || static_cast<uint64_t>(c.value) > n) break;
        const auto count = static_cast<uint64_t>(c.value);
        cursor.last_offset = cursor.offset;
        cursor.offset += c.len;
        cursor.index += count;
        if (cursor.value) {
          cursor.acc += count;
          acc_left = acc_sub(acc_left, count);
        }
        cursor.value = !cursor.value;
        pos_left -= count;
        n -= count;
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

  // What passing whole runs reached: the items passed, the sum over them of what each adds
  // (wrapping), and the byte offset of the next run's head.
  struct Passed {
    uint64_t items = 0;
    uint64_t sum = 0;
    std::size_t off = 0;
  };

  // Passes the whole runs from byte off on (a run's head, not inside a literal run) that hold
  // at most n items together, without the decoder's bookkeeping per run. value_at reads the
  // value at a byte offset: its length and what each of its items adds (a weight, or a
  // difference); nothing where it does not read. Stops early where a number does not read, for
  // the decoder to meet it.
  template <class ValueAt>
  Passed pass_whole_runs(std::size_t off, uint64_t n, ValueAt value_at) const {
    using run_extend_detail::fast_sleb;
    using run_extend_detail::fast_uleb;
    Passed out{0, 0, off};
    while (out.off < slab.size()) {
      const auto head = fast_sleb(slab, out.off);
      if (!head) break;
      std::size_t at = out.off + head.len;
      uint64_t count = 0, sum = 0;
      if (head.value == 0) {
        const auto nulls = fast_uleb(slab, at);
        if (!nulls || static_cast<uint64_t>(nulls.value) > n - out.items) break;
        count = static_cast<uint64_t>(nulls.value);
        at += nulls.len;
      } else {
        const bool literal = head.value < 0;
        count = literal ? 0 - static_cast<uint64_t>(head.value) : static_cast<uint64_t>(head.value);
        if (count > n - out.items) break;
        const uint64_t values = literal ? count : 1;
        uint64_t i = 0;
        for (; i < values; ++i) {
          const auto v = value_at(at);
          if (!v) break;
          sum += literal ? v->second : count * v->second;
          at += v->first;
        }
        if (i < values) break;
      }
      out.items += count;
      out.sum += sum;
      out.off = at;
    }
    return out;
  }

  // Passes the whole runs from byte off on (a run's head, not inside a literal run) whose
  // weight, added up, stays within n: every item of each of them is one advance_acc passes.
  // Stops early where a number does not read, for the decoder to meet it.
  Passed pass_whole_runs_within(std::size_t off, Acc n) const
    requires(K::kKind == CursorKind::RunLength)
  {
    using run_extend_detail::fast_sleb;
    using run_extend_detail::fast_uleb;
    Passed out{0, 0, off};
    while (out.off < slab.size()) {
      const auto head = fast_sleb(slab, out.off);
      if (!head) break;
      std::size_t at = out.off + head.len;
      const Acc room = n - out.sum;
      uint64_t count = 0;
      Acc weight = 0;
      if (head.value == 0) {
        const auto nulls = fast_uleb(slab, at);
        if (!nulls) break;
        count = static_cast<uint64_t>(nulls.value);
        at += nulls.len;
      } else {
        const bool literal = head.value < 0;
        count = literal ? 0 - static_cast<uint64_t>(head.value) : static_cast<uint64_t>(head.value);
        const uint64_t values = literal ? count : 1;
        bool fits = true;
        for (uint64_t i = 0; i < values && fits; ++i) {
          const auto v = Packable<typename K::Value>::unpack(slab.subspan(at));
          if (!v) return out;
          const Acc each = K::acc_agg(v->value);
          const uint64_t items = literal ? 1 : count;
          fits = each == 0 || (items <= room / each && weight + items * each <= room);
          if (fits) weight += items * each;
          at += v->len;
        }
        if (!fits) break;
      }
      out.items += count;
      out.sum += weight;
      out.off = at;
    }
    return out;
  }

  // Skips items until n units of weight are used up: (items skipped, the run standing on the
  // first item whose weight would carry the total past n). Zero-weight runs are passed whole.
  std::pair<uint64_t, std::optional<Run>> advance_acc(Acc n) {
    uint64_t skipped = 0;
    if constexpr (K::kKind == CursorKind::RunLength && !K::kMarkIndex) {
      // Whole runs the weight passes are passed by their counts and values alone, as advance
      // passes them (a seek by text position mostly lands past dozens of runs).
      if (!cursor.in_lit()) {
        const Passed p = pass_whole_runs_within(cursor.offset, n);
        cursor.offset = p.off;
        cursor.index += p.items;
        cursor.acc += p.sum;
        pos_left -= p.items;
        acc_left = acc_sub(acc_left, p.sum);
        n -= p.sum;
        skipped = p.items;
      }
    }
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
