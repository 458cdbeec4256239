#pragma once
// Boolean columns store only run lengths: ULEB128 counts of alternating runs, false first
// (a column that begins with true begins with the count 0). Every slab is such a sequence of
// its own. True items weigh 1; slabs keep no minimum or maximum.

#include <cstddef>
#include <cstdint>
#include "strata/expected.h"
#include <optional>
#include <utility>
#include <vector>

#include "strata/check.h"
#include "strata/cursor_kind.h"
#include "strata/encoder.h"
#include "strata/pack.h"
#include "strata/run.h"
#include "strata/slab.h"
#include "strata/slab/writer.h"

namespace strata {

// The pending run of a boolean encoder; `flushed` once a run has been pushed.
struct BooleanState {
  bool value = false;
  std::uint64_t count = 0;
  bool flushed = false;

  std::uint64_t append(SlabWriter<bool>& w, const Run<bool>& run) {
    const bool v = run.value.value_or(false);
    if (v == value) {
      count += run.count;
    } else {
      push_pending(w);
      value = v;
      count = run.count;
    }
    return run.count;
  }
  // Pushes the pending run unless it is empty after an earlier run (which would break the
  // alternation with a zero count in the middle).
  void push_pending(SlabWriter<bool>& w) {
    if (count > 0 || !flushed) {
      w.push_bool_run(count, value);
      flushed = true;
    }
  }
  void flush(SlabWriter<bool>& w) {
    push_pending(w);
    *this = BooleanState();
  }
  // The flush of a save: the pending run is written even when empty.
  void flush_always(SlabWriter<bool>& w) {
    w.push_bool_run(count, value);
    *this = BooleanState();
  }
  bool only_nulls() const { return !(value && count > 0); }
};

template <std::size_t B>
struct BooleanCursorInternal {
  using Value = bool;
  using RunValue = bool;
  using WriterValue = bool;
  using State = BooleanState;
  static constexpr std::size_t kSlabBytes = B;
  static constexpr CursorKind kKind = CursorKind::Boolean;

  bool value = false;  // value of the next run
  std::uint64_t index = 0;
  std::size_t offset = 0;
  Acc acc = 0;
  std::size_t last_offset = 0;

  static Acc inserted_acc(const std::optional<bool>& v) { return v.value_or(false) ? 1 : 0; }

  // The next run, zero counts included; nothing at the end of the bytes.
  expected<std::optional<Run<bool>>, PackError> try_next(Bytes bytes) {
    if (offset >= bytes.size()) return std::optional<Run<bool>>();
    auto c = read_uleb(bytes.subspan(offset));
    if (!c) return unexpected(c.error());
    Run<bool> run{c->value, value};
    value = !value;
    index += c->value;
    last_offset = offset;
    offset += c->len;
    if (*run.value) acc += c->value;
    return std::optional<Run<bool>>(run);
  }
};

using BooleanCursor = BooleanCursorInternal<64>;

template <std::size_t B>
struct ColumnCursor<BooleanCursorInternal<B>> {
  using Cur = BooleanCursorInternal<B>;

  static std::optional<Run<bool>> next_run(Cur& c, Bytes bytes) {
    for (;;) {
      auto r = c.try_next(bytes);
      STRATA_CHECK(r.has_value(), "slab bytes decode");
      if (!*r || (*r)->count > 0) return *r;
    }
  }

  static expected<LoadedColumn, PackError> load(Bytes bytes) {
    SlabWriter<bool> w(B, true);
    std::size_t cut = 0;
    std::uint64_t cut_items = 0;
    Acc cut_true = 0;
    std::size_t offset = 0;
    bool value = false;
    std::uint64_t items = 0;
    Acc trues = 0;
    while (offset < bytes.size()) {
      auto c = read_uleb(bytes.subspan(offset));
      if (!c) return unexpected(c.error());
      const std::size_t start = offset;
      offset += c->len;
      if (c->value > kMaxItems - items) return unexpected(PackError::bad_format());
      items += c->value;
      if (value) trues += c->value;
      // A slab holds at least one item: runs of no items wait for the next cut.
      if (offset - cut >= B && (value ? items : items - c->value) > cut_items) {
        // Cut where the next slab begins with a false run.
        if (value) {
          w.copy(bytes, cut, offset, 0, items - cut_items, trues - cut_true, false);
          w.flush_slab();
          cut = offset;
          cut_items = items;
          cut_true = trues;
        } else {
          w.copy(bytes, cut, start, 0, items - c->value - cut_items, trues - cut_true, false);
          w.flush_slab();
          cut = start;
          cut_items = items - c->value;
          cut_true = trues;
        }
      }
      value = !value;
    }
    w.copy(bytes, cut, bytes.size(), 0, items - cut_items, trues - cut_true, false);
    LoadedColumn col{std::move(w).finish(), items};
    recompute_min_max(col.slabs);
    if (col.slabs.empty()) col.slabs.emplace_back();
    return col;
  }

  // One slab of n false items (the empty slab for 0).
  static Slab init_null(std::size_t n) {
    if (n == 0) return Slab();
    SlabWriter<bool> w(SIZE_MAX, false);
    w.push_bool_run(n, false);
    return std::move(std::move(w).finish().front());
  }

  // A consistency check only: each slab decodes to exactly its items.
  static void recompute_min_max(std::vector<Slab>& slabs) {
    for (auto& s : slabs) {
      Cur c;
      STRATA_CHECK(s.len() > 0, "slab is not empty");
      while (c.index < s.len()) STRATA_CHECK(next_run(c, s.bytes()), "slab holds its items");
      STRATA_CHECK(c.index == s.len() && !next_run(c, s.bytes()), "slab ends after its items");
      STRATA_CHECK(c.acc == s.acc(), "slab acc matches its items");
    }
  }

  // Appends one slab's items to the state and writer of a save: the first and last run pass
  // through the state to merge across slab seams, the runs between are copied as bytes.
  static void write_runs(BooleanState& state, SlabWriter<bool>& w, const Slab& slab) {
    const Bytes bytes = slab.bytes();
    Cur c;
    auto first = next_run(c, bytes);
    if (!first) return;
    state.append(w, *first);
    const std::size_t middle_start = c.offset;
    const std::uint64_t first_count = first->count;
    const bool first_value = *first->value;
    while (auto r = next_run(c, bytes)) {
      if (c.index == slab.len()) {
        state.push_pending(w);
        w.copy(bytes, middle_start, c.last_offset, 0, slab.len() - first_count - r->count, 0,
               !first_value);
        state.value = *r->value;
        state.count = r->count;
        state.flushed = true;
        return;
      }
    }
  }

  static SpliceEncoder<Cur> open_splice(const Slab& slab, std::size_t index, std::size_t del) {
    const Bytes bytes = slab.bytes();
    SpliceEncoder<Cur> e{Cur{}, std::nullopt, Encoder<Cur>(false), slab, 0, 0, 0};
    auto& c = e.cursor;
    std::optional<Run<bool>> r;
    while (c.index < index) {
      r = next_run(c, bytes);
      STRATA_CHECK(r.has_value(), "splice index within the slab");
    }
    if (r) {
      const std::uint64_t after = c.index - index;
      const bool v = *r->value;
      const Acc r_true = v ? r->count : 0;
      e.encoder.writer.copy(bytes, 0, c.last_offset, 0, c.index - r->count, c.acc - r_true,
                            false);
      e.encoder.state = BooleanState{v, r->count - after, true};
      e.acc_before = c.acc - (v ? after : 0);
      if (after > 0) e.run = Run<bool>{after, v};
    }
    std::uint64_t remaining = del;
    while (remaining > 0) {
      if (!e.run) {
        e.run = next_run(c, bytes);
        if (!e.run) {
          e.overflow = remaining;
          break;
        }
      }
      const std::uint64_t take = remaining < e.run->count ? remaining : e.run->count;
      e.run->count -= take;
      e.deleted += take;
      remaining -= take;
      if (e.run->count == 0) e.run.reset();
    }
    STRATA_CHECK(e.deleted + e.overflow == del, "_del == deleted + overflow");
    return e;
  }

  // Merges the pending run with the next run of the old slab; returns the cursor from which
  // the rest of the old slab is copied, or nothing at its end.
  static std::optional<Cur> finish_splice(SpliceEncoder<Cur>& e) {
    auto& state = e.encoder.state;
    auto& w = e.encoder.writer;
    if (e.run) {
      if (*e.run->value == state.value) {
        state.count += e.run->count;
      } else {
        state.push_pending(w);
        w.push_bool_run(e.run->count, *e.run->value);
        state.flushed = true;
        return e.cursor;
      }
    }
    const Bytes bytes = e.slab.bytes();
    Cur before = e.cursor;
    for (;;) {
      Cur at = e.cursor;
      auto r = e.cursor.try_next(bytes);
      if (!r || !*r) {
        state.push_pending(w);
        return std::nullopt;
      }
      if ((*r)->count == 0) continue;
      before = at;
      if (*(*r)->value == state.value) {
        w.push_bool_run(state.count + (*r)->count, state.value);
        state.flushed = true;
        return e.cursor;
      }
      state.push_pending(w);
      return before;
    }
  }

  static std::vector<Slab> finish(SpliceEncoder<Cur>&& e) {
    auto c = finish_splice(e);
    if (c && c->offset < e.slab.byte_len()) {
      e.encoder.writer.copy(e.slab.bytes(), c->offset, e.slab.byte_len(), 0,
                            e.slab.len() - c->index, e.slab.acc() - c->acc, c->value);
    }
    return std::move(e.encoder.writer).finish();
  }

  template <class Values>
  static SpliceOutcome splice(const Slab& slab, std::size_t index, std::size_t del,
                              Values&& values) {
    return splice_slab<Cur>(slab, index, del, std::forward<Values>(values));
  }
};

}  // namespace strata
