#pragma once
// Run-length columns. A column is a sequence of runs, each a SLEB128 count n followed by one
// packed value (n > 0: a repeat run of n items), by -n packed values (n < 0: a literal run), or
// by a ULEB128 count of nulls (n = 0: a null run). RleCursor walks one slab's bytes run by run;
// ColumnCursor<RleCursor<B, T>> loads stored bytes into slabs of about B bytes and splices a
// slab, re-encoding only the runs at the seams.

#include <cstddef>
#include <cstdint>
#include "strata/expected.h"
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "strata/actor_idx.h"
#include "strata/aggregate.h"
#include "strata/check.h"
#include "strata/cursor_kind.h"
#include "strata/encoder.h"
#include "strata/item_agg.h"
#include "strata/load_range.h"
#include "strata/pack.h"
#include "strata/rle_state.h"
#include "strata/run.h"
#include "strata/slab.h"
#include "strata/slab/writer.h"

namespace strata {

// The literal run a cursor is in, or has just left. `index` counts the values read (plus, once
// the run is complete, the count of a repeat run read right after it).
struct LitRunCursor {
  std::uint64_t index = 1;
  std::size_t offset = 0;  // byte offset of the run's first value
  std::uint64_t len = 0;   // number of values
  Acc acc = 0;             // the cursor's acc before the run's first value
  // Byte offset of the run's header. Stored headers need not be minimal, so it is kept
  // rather than computed back from len.
  std::size_t head = 0;

  static LitRunCursor make(std::size_t head, std::size_t offset, std::int64_t count, Acc acc) {
    STRATA_CHECK(count < 0, "literal run count is negative");
    return {1, offset, 0 - static_cast<std::uint64_t>(count), acc, head};
  }
  std::size_t header_offset() const { return head; }
  friend bool operator==(const LitRunCursor&, const LitRunCursor&) = default;
};

template <std::size_t B, class T>
struct RleCursor {
  using Value = T;
  using RunValue = T;
  using WriterValue = T;
  using State = RleState<T>;
  static constexpr std::size_t kSlabBytes = B;
  static constexpr CursorKind kKind = CursorKind::RunLength;

  std::uint64_t index = 0;
  std::size_t offset = 0;
  Acc acc = 0;
  Agg min = 0;
  Agg max = 0;
  std::size_t last_offset = 0;
  std::optional<LitRunCursor> lit;

  static constexpr bool kSpliceLocked = false;

  static Agg agg(const T& v) { return ItemAgg<T>::of(v); }
  // Hooks of the splice shared with the delta kind.
  static Agg run_agg(const T& v) { return agg(v); }
  static RleCursor& rle_of(RleCursor& c) { return c; }
  template <class E>
  static void seeded(E&, const std::optional<Run<T>>&, const RleCursor&, std::uint64_t,
                     const Slab&) {}
  static Acc inserted_acc(const std::optional<T>& v) { return v ? agg(*v) : 0; }

  // Inside a literal run with values left.
  bool in_lit() const { return lit && lit->index < lit->len; }
  // Inside a literal run or right after its last value.
  bool within_lit() const { return lit && lit->index <= lit->len; }

  // Reads one step: a literal value at a time, repeat and null runs whole (a null run may have
  // 0 items). Nothing at the end of the bytes. On failure the cursor does not move.
  expected<std::optional<Run<T>>, PackError> try_next(Bytes bytes) {
    const std::size_t L = bytes.size();
    STRATA_CHECK(offset <= L, "cursor offset within its slab");
    if (offset == L) return std::optional<Run<T>>();
    if (in_lit()) {
      auto v = Packable<T>::unpack(bytes.subspan(offset));
      if (!v) return unexpected(v.error());
      lit->index += 1;
      last_offset = offset;
      offset += v->len;
      index += 1;
      take(agg(v->value), 1);
      return std::optional<Run<T>>(Run<T>{1, std::move(v->value)});
    }
    auto head = read_sleb(bytes.subspan(offset));
    if (!head) return unexpected(head.error());
    const std::int64_t n = head->value;
    const std::size_t after = offset + head->len;
    if (n > 0) {
      auto v = Packable<T>::unpack(bytes.subspan(after));
      if (!v) return unexpected(v.error());
      if (lit) {
        if (lit->index <= lit->len) {
          lit->index += static_cast<std::uint64_t>(n);
        } else {
          lit.reset();
        }
      }
      last_offset = offset;
      offset = after + v->len;
      index += static_cast<std::uint64_t>(n);
      take(agg(v->value), static_cast<std::uint64_t>(n));
      return std::optional<Run<T>>(Run<T>{static_cast<std::uint64_t>(n), std::move(v->value)});
    }
    if (n < 0) {
      auto v = Packable<T>::unpack(bytes.subspan(after));
      if (!v) return unexpected(v.error());
      // A literal run can never hold as many values as the slab has bytes.
      if (0 - static_cast<std::uint64_t>(n) >= L) return unexpected(PackError::bad_format());
      lit = LitRunCursor::make(offset, after, n, acc);
      last_offset = offset;
      offset = after + v->len;
      index += 1;
      take(agg(v->value), 1);
      return std::optional<Run<T>>(Run<T>{1, std::move(v->value)});
    }
    auto nulls = read_uleb(bytes.subspan(after));
    if (!nulls) return unexpected(nulls.error());
    lit.reset();
    last_offset = offset;
    offset = after + nulls->len;
    index += nulls->value;
    return std::optional<Run<T>>(Run<T>{nulls->value, std::nullopt});
  }

 private:
  void take(Agg a, std::uint64_t n) {
    if (a == 0) return;
    acc += n * a;
    widen_bounds(a, min, max);
  }
};

namespace rle_detail {

// The run-length state of an encoder state: itself, or the differences' state of a delta one.
template <class S>
auto& rle_state(S& s) {
  if constexpr (requires { s.rle; }) {
    return s.rle;
  } else {
    return s;
  }
}

// Opens a splice of a run-length slab (or of a delta slab, over its differences): copies the
// head before the run at `index` as bytes, seeds the state from that run, skips `del` items.
// C provides rle_of(cursor) and the kind's seek and next_run through ColumnCursor<C>.
template <class C>
SpliceEncoder<C> open_splice(const Slab& slab, std::size_t index, std::size_t del) {
  using CC = ColumnCursor<C>;
  using RV = typename C::RunValue;
  const Bytes bytes = slab.bytes();
  auto [r, c] = CC::seek(slab, index);
  auto& rc = C::rle_of(c);
  const Agg a = r && r->value ? C::run_agg(*r->value) : 0;
  const Acc r_weight = r ? a * r->count : 0;
  const std::uint64_t r_count = r ? r->count : 0;

  SpliceEncoder<C> e{c, std::nullopt, Encoder<C>(C::kSpliceLocked), slab, 0, 0, 0};
  auto& writer = e.encoder.writer;

  const std::size_t head_end = rc.lit ? rc.lit->header_offset() : rc.last_offset;
  const std::uint64_t head_items = rc.index - (rc.lit ? rc.lit->index : r_count);
  const Acc head_acc = rc.lit ? rc.lit->acc : rc.acc - r_weight;
  if (head_end > 0) writer.copy(bytes, 0, head_end, 0, head_items, head_acc);
  if (rc.lit && rc.lit->index > r_count && rc.lit->offset < rc.last_offset) {
    const std::uint64_t k = rc.lit->index - r_count;
    writer.copy(bytes, rc.lit->offset, rc.last_offset, k, k, rc.acc - r_weight - rc.lit->acc);
  }

  const std::uint64_t overshoot = r ? rc.index - index : 0;
  auto& state = rle_state(e.encoder.state);
  if (!r) {
    state = RleState<RV>();
  } else if (r->count - overshoot == 1) {
    // One item of the run stays before the index: a lone value (continuing the literal run
    // open before it), never a repeat run of one, which no canonical encoding holds.
    if (r->value && rc.lit && rc.lit->index > r_count) {
      state = RleState<RV>::lit_continuing(*r->value);
    } else {
      state = RleState<RV>::lone(r->value);
    }
  } else {
    state = RleState<RV>::run(r->value, r->count - overshoot);
  }
  if (overshoot > 0) e.run = Run<RV>{overshoot, r->value};
  C::seeded(e, r, c, overshoot, slab);
  const Acc less = a * overshoot;
  e.acc_before = rc.acc > less ? rc.acc - less : 0;

  std::uint64_t remaining = del;
  while (remaining > 0) {
    if (!e.run) {
      e.run = CC::next_run(e.cursor, bytes);
      if (!e.run) {
        e.overflow = remaining;
        break;
      }
    }
    if (remaining < e.run->count) {
      e.run->count -= remaining;
      e.deleted += remaining;
      remaining = 0;
    } else {
      e.deleted += e.run->count;
      remaining -= e.run->count;
      e.run.reset();
    }
  }
  STRATA_CHECK(e.deleted + e.overflow == del, "_del == deleted + overflow");
  return e;
}

}  // namespace rle_detail

template <std::size_t B, class T>
struct ColumnCursor<RleCursor<B, T>> {
  using Cur = RleCursor<B, T>;

  // The next run holding at least one item; a decoding failure is a broken invariant because
  // slab bytes were checked when they were loaded.
  static std::optional<Run<T>> next_run(Cur& c, Bytes bytes) {
    for (;;) {
      auto r = c.try_next(bytes);
      STRATA_CHECK(r.has_value(), "slab bytes decode");
      if (!*r || (*r)->count > 0) return *r;
    }
  }

  // The run holding item n - 1 and the cursor right after it; no run and a fresh cursor for 0.
  static std::pair<std::optional<Run<T>>, Cur> seek(const Slab& slab, std::size_t n) {
    Cur c;
    std::optional<Run<T>> last;
    while (c.index < n) {
      last = next_run(c, slab.bytes());
      STRATA_CHECK(last.has_value(), "seek within the slab");
    }
    return {std::move(last), c};
  }

  // Appends to the writer the items between two positions of one slab. Literal runs cut at
  // either end get a header of their own.
  static void copy_between(Bytes bytes, SlabWriter<T>& w, const Cur& from, const Cur& to) {
    if (from.index == to.index) return;
    const std::uint64_t items = to.index - from.index;
    const Acc acc = to.acc - from.acc;
    const bool to_within = to.within_lit();
    const bool same_run = from.within_lit() && to_within && to.lit->offset == from.lit->offset;
    if (same_run) {
      w.copy(bytes, from.offset, to.offset, items, items, acc);
      return;
    }
    const std::uint64_t r = from.within_lit() ? from.lit->len - from.lit->index : 0;
    if (!to_within) {
      copy_runs(bytes, w, from.offset, to.offset, r, items, acc);
      return;
    }
    const std::uint64_t k = to.lit->index;
    const Acc tail_acc = to.acc - to.lit->acc;
    copy_runs(bytes, w, from.offset, to.lit->header_offset(), r, items - k, acc - tail_acc);
    w.copy(bytes, to.lit->offset, to.offset, k, k, tail_acc);
  }

  // Copies a range that begins with `lit` values of a literal run whose header lies before it
  // and goes on with whole runs. The literal values are pushed on their own, so the writer's
  // literal run ends exactly where they do, even when the runs after them hold no items.
  static void copy_runs(Bytes bytes, SlabWriter<T>& w, std::size_t start, std::size_t end,
                        std::uint64_t lit, std::uint64_t items, Acc acc) {
    if (start >= end) return;
    if (lit == 0) {
      w.copy(bytes, start, end, 0, items, acc);
      return;
    }
    std::size_t lit_end = start;
    Acc lit_acc = 0;
    for (std::uint64_t i = 0; i < lit; ++i) {
      auto v = Packable<T>::unpack(bytes.subspan(lit_end, end - lit_end));
      STRATA_CHECK(v.has_value(), "slab bytes decode");
      lit_end += v->len;
      lit_acc += Cur::agg(v->value);
    }
    w.copy(bytes, start, lit_end, lit, lit, lit_acc);
    w.copy(bytes, lit_end, end, 0, items - lit, acc - lit_acc);
  }

  // One slab of `len` nulls (the empty slab for 0).
  static Slab init_null(std::size_t len) {
    if (len == 0) return Slab();
    SlabWriter<T> w(SIZE_MAX, false);
    w.push_null(len);
    auto slabs = std::move(w).finish();
    return std::move(slabs.front());
  }

  // Loads stored bytes into slabs of about B bytes, checking every run. Unsigned values above
  // the 32-bit range are counters out of range.
  static expected<LoadedColumn, PackError> load(Bytes bytes)
    requires(!std::is_same_v<T, ActorIdx>)
  {
    return load(bytes, LoadRange::Counter);
  }

  // Unsigned columns: the values `range` allows; other kinds ignore it.
  static expected<LoadedColumn, PackError> load(Bytes bytes, LoadRange range)
    requires(!std::is_same_v<T, ActorIdx>)
  {
    return load_checked(bytes, [range](const T& v) -> std::optional<PackError> {
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (range != LoadRange::Any64 && v > 0xFFFFFFFFull) {
          return PackError::counter_out_of_range(v);
        }
      } else if constexpr (std::is_same_v<T, ValueMeta>) {
        if (auto fault = v.fault()) return PackError::invalid_value("ValueMeta", *fault);
      }
      (void)v;
      (void)range;
      return std::nullopt;
    });
  }

  // Actor indexes must lie below the number of actors of the document. The check sees the
  // whole stored number: an index is read as its low 32 bits, which alone could pass.
  static expected<LoadedColumn, PackError> load(Bytes bytes, std::uint64_t actors)
    requires std::is_same_v<T, ActorIdx>
  {
    RleCursor<B, std::uint64_t> wide;
    for (;;) {
      auto r = wide.try_next(bytes);
      if (!r || !*r) break;  // decoding errors are reported by the load below
      if ((*r)->value && *(*r)->value >= actors) {
        return unexpected(PackError::actor_index_out_of_range(*(*r)->value, actors));
      }
    }
    return load_checked(bytes, [actors](const ActorIdx& v) -> std::optional<PackError> {
      if (v.value >= actors) return PackError::actor_index_out_of_range(v.value, actors);
      return std::nullopt;
    });
  }

  // Sets each slab's min and max Agg; a slab whose bytes do not hold exactly its items and
  // weight is a broken invariant.
  static void recompute_min_max(std::vector<Slab>& slabs) {
    for (auto& s : slabs) {
      auto [r, c] = seek(s, s.len());
      STRATA_CHECK(r.has_value(), "slab is not empty");
      STRATA_CHECK(!next_run(c, s.bytes()).has_value(), "slab ends after its items");
      STRATA_CHECK(c.acc == s.acc(), "slab acc matches its items");
      s.set_min_max(c.min, c.max);
    }
  }

  // Appends every value to a fresh state writing into out; returns the byte range written.
  // Without `force`, a column of nothing or only nulls writes nothing.
  template <class Values>
  static ByteRange encode(ByteVec& out, Values&& values, bool force) {
    const std::size_t start = out.size();
    RleState<T> state;
    for (auto&& v : values) state.append(out, Run<T>{1, std::optional<T>(v)});
    if (!force && out.size() == start && state.only_nulls()) return {start, start};
    state.flush(out);
    return {start, out.size()};
  }

  static SpliceEncoder<Cur> open_splice(const Slab& slab, std::size_t index, std::size_t del) {
    return rle_detail::open_splice<Cur>(slab, index, del);
  }

  // Re-encodes the rest of the run at the far seam and the run after it, flushes the state;
  // returns the cursor after that run, or nothing when the slab had no further run.
  static std::optional<Cur> finish_splice(const Slab& slab, Encoder<Cur>& enc,
                                          std::optional<Run<T>> run, Cur cursor) {
    if (run) enc.append_chunk(*run);
    auto next = next_run(cursor, slab.bytes());
    if (next) enc.append_chunk(*next);
    enc.state.flush(enc.writer);
    if (!next) return std::nullopt;
    return cursor;
  }

  // Copies the untouched rest of the slab after the cursor; values left in the cursor's
  // literal run continue the writer's open literal run.
  static void copy_tail(const Slab& slab, SlabWriter<T>& w, const Cur& c) {
    if (c.offset >= slab.byte_len()) return;
    const std::uint64_t k = c.within_lit() ? c.lit->len - c.lit->index : 0;
    copy_runs(slab.bytes(), w, c.offset, slab.byte_len(), k, slab.len() - c.index,
              slab.acc() - c.acc);
  }

  static std::vector<Slab> finish(SpliceEncoder<Cur>&& e) {
    auto c = finish_splice(e.slab, e.encoder, std::move(e.run), e.cursor);
    if (c) copy_tail(e.slab, e.encoder.writer, *c);
    return std::move(e.encoder.writer).finish();
  }

  template <class Values>
  static SpliceOutcome splice(const Slab& slab, std::size_t index, std::size_t del,
                              Values&& values) {
    return splice_slab<Cur>(slab, index, del, std::forward<Values>(values));
  }

 private:
  template <class Check>
  static expected<LoadedColumn, PackError> load_checked(Bytes bytes, Check check) {
    SlabWriter<T> w(B, true);
    Cur c;
    Cur cut;
    for (;;) {
      const std::uint64_t items_before = c.index;
      const Acc acc_before = c.acc;
      auto r = c.try_next(bytes);
      if (!r) return unexpected(r.error());
      if (!*r) break;
      const Run<T>& run = **r;
      if (run.value) {
        if (auto err = check(*run.value)) return unexpected(*err);
        // Item counts and weights from stored bytes must not wrap.
        const Agg a = Cur::agg(*run.value);
        if (a != 0 && run.count > (UINT64_MAX - acc_before) / a) {
          return unexpected(PackError::bad_format());
        }
      }
      if (c.index < items_before || c.index > kMaxItems) {
        return unexpected(PackError::bad_format());
      }
      if (c.offset - cut.offset >= B) {
        copy_between(bytes, w, cut, c);
        w.flush_slab();
        cut = c;
      }
    }
    copy_between(bytes, w, cut, c);
    LoadedColumn col{std::move(w).finish(), c.index};
    recompute_min_max(col.slabs);
    if (col.slabs.empty()) col.slabs.emplace_back();
    return col;
  }
};

}  // namespace strata
