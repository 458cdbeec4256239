#pragma once
// Delta columns: signed 64-bit values stored as the run-length encoding of the differences
// between consecutive non-null values (nulls do not move the running value). Each slab carries
// the running value before its first item (`abs`), so it decodes without its predecessors.
// Both directions use wrapping arithmetic, so every value round-trips exactly. Slabs are cut
// near B bytes on load, and whenever a splice grows one past B (Narrow in a column of a short
// history: see ColumnData::kWideFromItems).

#include <cstddef>
#include <cstdint>
#include "strata/expected.h"
#include <optional>
#include <utility>
#include <vector>

#include "strata/check.h"
#include "strata/cursor_kind.h"
#include "strata/encoder.h"
#include "strata/load_range.h"
#include "strata/rle.h"
#include "strata/rle_state.h"
#include "strata/wrapping.h"

namespace strata {

namespace delta_detail {
inline std::int64_t wrap_mul(std::uint64_t n, std::int64_t d) {
  return static_cast<std::int64_t>(n * static_cast<std::uint64_t>(d));
}
inline Agg agg_of(std::int64_t v) {
  return v >= 0 && v <= 0xFFFFFFFFll ? static_cast<Agg>(v) : 0;
}
}  // namespace delta_detail

// The state of a delta encoder: the run-length state of the differences and the value of the
// last non-null item appended.
struct DeltaState {
  RleState<std::int64_t> rle;
  std::int64_t abs = 0;

  template <class Target>
  std::uint64_t append(Target& out, const Run<std::int64_t>& run) {
    if (run.value) abs = wrapping_add(abs, delta_detail::wrap_mul(run.count, *run.value));
    return rle.append(out, run);
  }
  template <class Target>
  void flush(Target& out) {
    rle.flush(out);
  }
  bool only_nulls() const { return rle.only_nulls(); }
  // The sum of the differences held in the state and not yet written.
  std::int64_t pending_delta() const { return rle.pending_sum(); }
};

// B: the byte target of a slab; Narrow: that of a column holding a short history, whose edits
// stay cheaper in smaller slabs (see ColumnData).
template <std::size_t B, std::size_t Narrow = B>
struct DeltaCursorInternal {
  using Value = std::int64_t;
  using RunValue = std::int64_t;  // runs carry differences
  using WriterValue = std::int64_t;
  using State = DeltaState;
  using Rle = RleCursor<B, std::int64_t>;
  static constexpr std::size_t kSlabBytes = B;
  static constexpr std::size_t kNarrowSlabBytes = Narrow;
  // The same column read and written with another byte target (its slabs are alike).
  template <std::size_t N>
  using WithSlabBytes = DeltaCursorInternal<N>;
  static constexpr CursorKind kKind = CursorKind::Delta;
  // A splice writes one slab, which ColumnCursor::finish cuts when it outgrows B.
  static constexpr bool kSpliceLocked = true;

  std::int64_t abs = 0;
  Agg min = 0;
  Agg max = 0;
  Rle rle;

  static DeltaCursorInternal at_start(const Slab& s) { return DeltaCursorInternal{s.abs(), 0, 0, {}}; }

  // Delta slabs carry no accumulated weight.
  static Acc inserted_acc(const std::optional<std::int64_t>&) { return 0; }
  static Agg run_agg(std::int64_t) { return 0; }
  static Rle& rle_of(DeltaCursorInternal& c) { return c.rle; }
  template <class E>
  static void seeded(E& e, const std::optional<Run<std::int64_t>>& r,
                     const DeltaCursorInternal& c, std::uint64_t overshoot, const Slab& slab) {
    const std::int64_t d = r && r->value ? *r->value : 0;
    const std::int64_t prev = r ? wrapping_sub(c.abs, delta_detail::wrap_mul(overshoot, d))
                                : slab.abs();
    e.encoder.state.abs = prev;
    e.encoder.writer.set_init_abs(slab.abs());
    e.encoder.writer.set_abs(wrapping_sub(prev, e.encoder.state.pending_delta()));
  }

  // The next run of differences; the running value and the bounds follow it.
  expected<std::optional<Run<std::int64_t>>, PackError> try_next(Bytes bytes) {
    auto r = rle.try_next(bytes);
    if (!r || !*r) return r;
    const Run<std::int64_t>& run = **r;
    const std::int64_t d = run.value.value_or(0);
    const std::int64_t abs_before = abs;
    abs = wrapping_add(abs, delta_detail::wrap_mul(run.count, d));
    widen_run_bounds(abs_before, run.count, d, min, max);
    return r;
  }

  // Widens min and max to cover a run of count differences d after the running value
  // abs_before (a null run counts as differences of 0). The bounds must cover every value of
  // the run, not only its ends: a run that crosses 0 or 2^32 holds values with an aggregate
  // between ends that have none, and the walks that skip slabs by these bounds would miss them.
  static void widen_run_bounds(std::int64_t abs_before, std::uint64_t count, std::int64_t d, Agg& min, Agg& max) {
    const __int128 before = abs_before;
    const __int128 true_first = before + d;
    const __int128 true_last = before + static_cast<__int128>(count) * d;
    __int128 lo_v = true_first < true_last ? true_first : true_last;
    __int128 hi_v = true_first < true_last ? true_last : true_first;
    if (lo_v < INT64_MIN || hi_v > INT64_MAX) {
      lo_v = 1;  // the run wraps around: its values may lie anywhere
      hi_v = 0xFFFFFFFF;
    }
    if (lo_v < 1) lo_v = 1;
    if (hi_v > 0xFFFFFFFF) hi_v = 0xFFFFFFFF;
    if (lo_v <= hi_v) {
      const Agg lo = static_cast<Agg>(lo_v);
      const Agg hi = static_cast<Agg>(hi_v);
      if (min == 0 || lo < min) min = lo;
      if (hi > max) max = hi;
    }
  }

  // Item values of a run just read (the cursor stands after it): take n >= 1 items from the
  // front of the `count` still left; nothing when fewer are left.
  std::optional<std::optional<std::int64_t>> take_n(Run<std::int64_t>& run,
                                                    std::uint64_t n) const {
    STRATA_CHECK(n > 0, "n > 0");
    if (n > run.count) {
      run.count = 0;
      return std::nullopt;
    }
    run.count -= n;
    if (!run.value) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(
        wrapping_sub(abs, delta_detail::wrap_mul(run.count, *run.value)));
  }

  // The index range inside a run just read whose value is `target` (an Agg; 0 means null).
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> find_value_in_run(
      std::int64_t abs_after, const Run<std::int64_t>& run, Agg target) {
    const std::uint64_t n = run.count;
    if (target == 0) {
      if (!run.value) return std::pair<std::uint64_t, std::uint64_t>{0, n};
      return std::nullopt;
    }
    if (!run.value) return std::nullopt;
    const std::int64_t d = *run.value;
    const std::int64_t t = target;
    if (d == 0) {
      if (abs_after == t) return std::pair<std::uint64_t, std::uint64_t>{0, n};
      return std::nullopt;
    }
    const __int128 s = d > 0 ? 1 : -1;
    const __int128 r = (static_cast<__int128>(abs_after) - t) * s;
    const __int128 m = d > 0 ? static_cast<__int128>(d) : -static_cast<__int128>(d);
    if (r < 0 || r % m != 0) return std::nullopt;
    const __int128 q = r / m;
    if (q >= static_cast<__int128>(n)) return std::nullopt;
    const std::uint64_t qq = static_cast<std::uint64_t>(q);
    return std::pair<std::uint64_t, std::uint64_t>{n - qq - 1, n - qq};
  }
};

// Counter columns of long histories hold most of a document's slabs, and each slab costs
// bookkeeping (its place in the tree, its block's header and allocation) besides its bytes:
// slabs of 64 bytes, halved at every cut, spent three quarters of the memory on it. Larger
// slabs hold less but make every edit inside one read further: a column edits its slabs at
// 256 bytes until its history is long (ColumnData::kWideFromItems), at 1 KB after.
using DeltaCursor = DeltaCursorInternal<1024, 256>;

// The index range [a, b) of the items first + i * step (0 <= i < count) that lie in
// [low, high); empty when a >= b.
inline std::pair<std::int64_t, std::int64_t> _contains_range(std::int64_t first, std::int64_t step,
                                                             std::int64_t count, std::int64_t low,
                                                             std::int64_t high) {
  __int128 f = first, s = step, lo = low, hi = high;
  if (lo >= hi || count <= 0) return {0, 0};
  if (s < 0) {
    f = -f;
    s = -s;
    __int128 nlo = 1 - hi, nhi = 1 - lo;
    lo = nlo;
    hi = nhi;
  }
  const __int128 last = f + s * (count - 1);
  if (f >= lo && f < hi && last >= lo && last < hi) return {0, count};
  if (s != 0 && f < hi && last >= lo) {
    const __int128 a = (s + lo - f - 1) / s;
    const __int128 b = (hi - f - 1) / s + 1;
    if (a < b) {
      const __int128 ra = a > 0 ? a : 0;
      const __int128 rb = b < count ? b : count;
      return {static_cast<std::int64_t>(ra), static_cast<std::int64_t>(rb)};
    }
  }
  return {0, 0};
}

template <std::size_t B, std::size_t Narrow>
struct ColumnCursor<DeltaCursorInternal<B, Narrow>> {
  using Cur = DeltaCursorInternal<B, Narrow>;
  using RleCC = ColumnCursor<typename Cur::Rle>;

  static std::optional<Run<std::int64_t>> next_run(Cur& c, Bytes bytes) {
    for (;;) {
      auto r = c.try_next(bytes);
      STRATA_CHECK(r.has_value(), "slab bytes decode");
      if (!*r || (*r)->count > 0) return *r;
    }
  }

  // The run (of differences) holding item n - 1, the cursor after it; a cursor at the slab's
  // start for 0.
  static std::pair<std::optional<Run<std::int64_t>>, Cur> seek(const Slab& slab, std::size_t n) {
    Cur c = Cur::at_start(slab);
    std::optional<Run<std::int64_t>> last;
    while (c.rle.index < n) {
      last = next_run(c, slab.bytes());
      STRATA_CHECK(last.has_value(), "seek within the slab");
    }
    return {std::move(last), c};
  }

  // Loads stored bytes, accepting the values `range` allows (see LoadRange): a difference or
  // a value out of range is CounterOutOfRange, a counter column running below -2^63 is
  // BadFormat.
  static expected<LoadedColumn, PackError> load(Bytes bytes, LoadRange range = LoadRange::Counter) {
    auto col = cut_into_slabs(bytes, 0, [range](const Run<std::int64_t>& run,
                                                std::int64_t abs_before) -> std::optional<PackError> {
      if (!run.value || range == LoadRange::Any64) return std::nullopt;
      const std::int64_t d = *run.value;
      if (d > 0xFFFFFFFFll) return PackError::counter_out_of_range(static_cast<std::uint64_t>(d));
      const __int128 last = static_cast<__int128>(abs_before) +
                            static_cast<__int128>(run.count) * static_cast<__int128>(d);
      const __int128 first = static_cast<__int128>(abs_before) + d;
      const __int128 top = last > first ? last : first;
      const __int128 bottom = last > first ? first : last;
      if (bottom < INT64_MIN) return PackError::bad_format();
      if (bottom < 0 && range == LoadRange::NonNegativeCounter) {
        return PackError::negative_counter(static_cast<std::int64_t>(bottom));
      }
      if (top > 0xFFFFFFFFll) {
        const __int128 shown = top > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : top;
        return PackError::counter_out_of_range(static_cast<std::uint64_t>(shown));
      }
      return std::nullopt;
    });
    if (!col) return col;
    recompute_min_max(col->slabs);
    if (col->slabs.empty()) col->slabs.emplace_back();
    return col;
  }

  // Cuts a slab that grew past the byte target into pieces of about `target` bytes, as a load
  // cuts stored bytes; each piece is based on the running value before its first item.
  static std::vector<Slab> cut(const Slab& slab, std::size_t target) {
    auto col = cut_into_slabs(slab.bytes(), slab.abs(),
                              [](const Run<std::int64_t>&, std::int64_t) {
                                return std::optional<PackError>();
                              }, target);
    STRATA_CHECK(col.has_value(), "slab bytes decode");
    return std::move(col->slabs);
  }

  // One slab of n nulls (the empty slab for 0).
  static Slab init_null(std::size_t n) {
    if (n == 0) return Slab();
    SlabWriter<std::int64_t> w(SIZE_MAX, false);
    w.push_null(n);
    return std::move(std::move(w).finish().front());
  }

  // Sets each slab's min and max from its runs' end values.
  static void recompute_min_max(std::vector<Slab>& slabs) {
    for (auto& s : slabs) {
      Cur c = Cur::at_start(s);
      STRATA_CHECK(s.len() > 0, "slab is not empty");
      while (c.rle.index < s.len()) STRATA_CHECK(next_run(c, s.bytes()), "slab holds its items");
      STRATA_CHECK(c.rle.index == s.len() && !next_run(c, s.bytes()), "slab ends after its items");
      s.set_min_max(c.min, c.max);
    }
  }

  // Appends one slab's items to the state of a save, re-basing its first difference on the
  // running value of the column being written.
  static void write_runs(DeltaState& state, SlabWriter<std::int64_t>& w, const Slab& slab) {
    Cur c = Cur::at_start(slab);
    bool rebased = false;
    while (auto r = next_run(c, slab.bytes())) {
      if (!r->value || rebased) {
        state.append(w, *r);
        continue;
      }
      rebase(state, w, c, *r);
      rebased = true;
    }
  }

  // Appends a run with a value whose first item is re-based on the state's running value.
  template <class Target>
  static void rebase(DeltaState& state, Target& w, const Cur& after, const Run<std::int64_t>& r) {
    const std::int64_t d = *r.value;
    const std::int64_t first =
        wrapping_sub(after.abs, delta_detail::wrap_mul(r.count - 1, d));
    state.append(w, Run<std::int64_t>{1, wrapping_sub(first, state.abs)});
    if (r.count > 1) state.append(w, Run<std::int64_t>{r.count - 1, d});
  }

  // For a source slab's first run: appends it re-based; returns whether it had a value.
  static bool append_first_chunk(DeltaState& state, SlabWriter<std::int64_t>& w,
                                 const Run<std::int64_t>& run, const Slab& source) {
    if (!run.value) {
      state.append(w, run);
      return false;
    }
    const std::int64_t first = wrapping_add(source.abs(), *run.value);
    state.append(w, Run<std::int64_t>{1, wrapping_sub(first, state.abs)});
    if (run.count > 1) state.append(w, Run<std::int64_t>{run.count - 1, *run.value});
    return true;
  }

  static SpliceEncoder<Cur> open_splice(const Slab& slab, std::size_t index, std::size_t del) {
    return rle_detail::open_splice<Cur>(slab, index, del);
  }

  // Appends the nulls after the seam, the first run with a value re-based on the state's
  // running value, and one more run; flushes. Returns the cursor the tail is copied from.
  static Cur finish_splice(SpliceEncoder<Cur>& e) {
    auto& enc = e.encoder;
    const Bytes bytes = e.slab.bytes();
    for (;;) {
      if (!e.run) {
        e.run = next_run(e.cursor, bytes);
        if (!e.run) {
          enc.state.flush(enc.writer);
          return e.cursor;
        }
      }
      if (e.run->value) break;
      enc.append_chunk(*e.run);
      e.run.reset();
    }
    enc.len += e.run->count;
    rebase(enc.state, enc.writer, e.cursor, *e.run);
    if (auto next = next_run(e.cursor, bytes)) enc.append_chunk(*next);
    enc.state.flush(enc.writer);
    return e.cursor;
  }

  static std::vector<Slab> finish(SpliceEncoder<Cur>&& e) {
    Cur c = finish_splice(e);
    auto& w = e.encoder.writer;
    w.set_abs(c.abs);
    if (c.rle.offset < e.slab.byte_len()) RleCC::copy_tail(e.slab, w, c.rle);
    std::vector<Slab> slabs = std::move(w).finish();
    // The splice writes one slab; cutting it once it outgrows the target keeps the cost of
    // every later splice in proportion to one slab.
    // Pieces of B bytes would be cut again by the next general splice into them: a slab just
    // past B is cut in halves, a longer one (a paste) into pieces of B / 2, so each has room to
    // grow before it is cut again.
    if (slabs.size() == 1 && slabs.front().byte_len() > B) {
      const std::size_t len = slabs.front().byte_len();
      return cut(slabs.front(), len <= 2 * B ? (len + 1) / 2 : B / 2);
    }
    return slabs;
  }

  template <class Values>
  static SpliceOutcome splice(const Slab& slab, std::size_t index, std::size_t del,
                              Values&& values) {
    return splice_slab<Cur>(slab, index, del, std::forward<Values>(values));
  }

 private:
  // Walks encoded differences from the running value `abs` and cuts them into slabs once a
  // slab's bytes reach the target (B unless given); `check` sees every run with the running value before it and may
  // refuse it. The slabs' min and max are left at 0.
  template <class Check>
  static expected<LoadedColumn, PackError> cut_into_slabs(Bytes bytes, std::int64_t abs,
                                                          Check check, std::size_t target = B) {
    SlabWriter<std::int64_t> w(B, true);
    w.set_init_abs(abs);
    Cur c;
    c.abs = abs;
    Cur cut = c;
    for (;;) {
      const std::uint64_t items_before = c.rle.index;
      const std::int64_t abs_before = c.abs;
      auto r = c.try_next(bytes);
      if (!r) return unexpected(r.error());
      if (!*r) break;
      if (c.rle.index < items_before || c.rle.index > kMaxItems) {
        return unexpected(PackError::bad_format());
      }
      if (auto err = check(**r, abs_before)) return unexpected(*err);
      if (c.rle.offset - cut.rle.offset >= target) {
        RleCC::copy_between(bytes, w, cut.rle, c.rle);
        w.set_abs(c.abs);
        w.flush_slab();
        cut = c;
      }
    }
    RleCC::copy_between(bytes, w, cut.rle, c.rle);
    w.set_abs(c.abs);
    return LoadedColumn{std::move(w).finish(), c.rle.index};
  }
};

}  // namespace strata
