#pragma once
// ColumnDataIter: reads a range of a column item by item, skips ahead without decoding item by
// item, walks it run by run or by accumulated weight, and always knows the weight (Acc) of the
// items before its position. It borrows the column: the column must not change while it lives.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <utility>

#include "strata/aggregate.h"
#include "strata/check.h"
#include "strata/column_traits.h"
#include "strata/run_iter.h"
#include "strata/slab.h"
#include "strata/slab/tree.h"

namespace strata {

template <class C>
class ColumnDataIter {
 public:
  using K = ColumnTraits<C>;
  using Value = typename K::Value;
  using Run = typename K::Run;
  using Weight = typename K::Weight;
  using Tree = SpanTree<Slab, Weight>;
  // One item: a value, or null (no value). Reads answer std::optional<Item>, where nothing
  // means the end of the range.
  using Item = std::optional<Value>;

  uint64_t pos = 0;                       // index of the next item
  uint64_t max = 0;                       // end of the range (exclusive)
  SpanTreeIter<Slab, Weight> slabs;       // the slabs after the current one
  RunIter<C> slab;                        // the current slab
  std::optional<Run> run;                 // the run being handed out

  // An iterator over nothing.
  ColumnDataIter() = default;

  // An iterator whose next item is the one at start, ending at end; neither bound is compared
  // with the column's length (a range past the end yields nothing once the slabs run out).
  static ColumnDataIter span(const Tree& tree, uint64_t start, uint64_t end) {
    ColumnDataIter it;
    auto found = tree.find_pos(start);
    it.slab = RunIter<C>(*found.slab);
    it.run = it.slab.advance(start - std::min(start, found.weight.pos));
    it.slabs = SpanTreeIter<Slab, Weight>::advance(found, tree);
    it.pos = start;
    it.max = end;
    return it;
  }

  // The next item, or nothing at the end of the range.
  std::optional<Item> next() {
    if (!pending_run()) return std::nullopt;
    run->count -= 1;
    pos += 1;
    return K::item(slab.cursor, *run);
  }

  // Raw columns: the next n > 0 bytes as one view when the current slab holds them all and no
  // run is pending; nothing otherwise, the iterator unmoved (next() then reads them one by one).
  std::optional<Bytes> next_bytes(uint64_t n)
    requires(K::kKind == CursorKind::Raw)
  {
    if ((run && run->count > 0) || n == 0 || pos + n > max || slab.pos_left < n) return std::nullopt;
    const std::size_t at = slab.cursor.offset;
    if (at + n > slab.slab.size()) return std::nullopt;
    slab.cursor.offset += n;
    slab.pos_left -= n;
    pos += n;
    return slab.slab.subspan(at, n);
  }

  // Raw columns: hands the next n bytes to sink as views of whole stretches, one per slab they
  // lie in; answers the bytes handed, fewer than n only at the end of the range or the column.
  template <class Sink>
  uint64_t take_bytes(uint64_t n, Sink&& sink)
    requires(K::kKind == CursorKind::Raw)
  {
    uint64_t taken = 0;
    while (taken < n && pos < max) {
      const uint64_t held = run ? run->count : 0;  // a pending byte lies just behind the cursor
      if (held + slab.pos_left == 0) {
        run = take_run();
        if (!run) break;
        continue;
      }
      const uint64_t k = std::min({n - taken, held + slab.pos_left, max - pos});
      const std::size_t at = slab.cursor.offset - held;
      STRATA_CHECK(at + k <= slab.slab.size(), "raw slab holds one byte per item");
      sink(slab.slab.subspan(at, k));
      run.reset();
      slab.cursor.offset = at + k;
      slab.pos_left -= k - held;
      pos += k;
      taken += k;
    }
    return taken;
  }

  // The run the next item belongs to, its count cut at the range's end, left pending: the
  // items are then taken with nth or next; nothing at the end of the range.
  std::optional<Run> peek_run() {
    if (!pending_run()) return std::nullopt;
    Run r = *run;
    r.count = std::min<uint64_t>(r.count, max - pos);
    return r;
  }

  // The item n places ahead (nth(0) is next()); skipped items are not decoded one by one.
  std::optional<Item> nth(uint64_t n) {
    if (pos >= max) return std::nullopt;
    if (n == 0) return next();
    const bool past = pos + n + 1 > max;
    const uint64_t skip = past ? max - pos - 1 : n;
    const uint64_t target = pos + skip;
    if (target >= slabs.weight.pos) {
      if (slabs.inner == nullptr) return std::nullopt;
      *this = span(*slabs.inner, std::min(target, max), max);
      auto item = next();
      return past ? std::nullopt : item;
    }
    const uint64_t held = run ? run->count : 0;
    if (skip >= held) {
      pos += held;
      if (skip == held) {
        run.reset();
      } else {
        pos = target;
        run = slab.advance(skip - held);
      }
      auto item = next();
      return past ? std::nullopt : item;
    }
    pos = target + 1;
    run->count -= skip + 1;
    auto item = K::item(slab.cursor, *run);
    return past ? std::nullopt : std::optional<Item>(item);
  }

  // The weight of every item before pos.
  Acc acc() const {
    Acc pending = run ? static_cast<Acc>(run->count) * K::acc_agg(run->value) : 0;
    return acc_sub(acc_sub(slabs.weight.acc, slab.acc_left), pending);
  }

  struct WithAcc {
    Item item;
    Acc acc;         // weight of the items before it
    uint64_t index;  // its position
  };

  std::optional<WithAcc> next_with_acc() {
    const Acc before = acc();
    const uint64_t index = pos;
    auto item = next();
    if (!item) return std::nullopt;
    return WithAcc{std::move(*item), before, index};
  }

  // Narrows the range to start..end and answers the item at start; never moves backwards.
  std::optional<Item> seek_range(uint64_t start, uint64_t end) {
    STRATA_CHECK(start >= pos, "range.start >= self.pos");
    max = end;
    return nth(start - pos);
  }

  // Re-targets the iterator at the range start..end and answers the item at start, as
  // seek_range does; a start behind the position is a broken invariant.
  std::optional<Item> shift_next(uint64_t start, uint64_t end) { return seek_range(start, end); }

  // Boolean columns: seek_range, answering the number of true items up to and including start.
  Acc seek_range_acc(uint64_t start, uint64_t end) {
    seek_range(start, end);
    return acc();
  }

  // Moves forward so that the next item is the one at target.
  void advance_to(uint64_t target) {
    const uint64_t p = std::min(pos, max);
    STRATA_CHECK(target >= p, "target >= self.pos()");
    if (target == p) return;
    nth(target - p - 1);
  }

  // The next whole run of the range, clipped at max; the clipped rest stays pending.
  std::optional<Run> next_run() {
    if (pos >= max) return std::nullopt;
    while (true) {
      std::optional<Run> r = std::exchange(run, std::nullopt);
      if (!r) r = take_run();
      if (!r) return std::nullopt;
      if (r->count == 0) continue;
      if (pos + r->count > max) {
        Run rest = *r;
        rest.count = pos + r->count - max;
        run = std::move(rest);
        r->count = max - pos;
        pos = max;
        return r;
      }
      pos += r->count;
      return r;
    }
  }

  // Moves forward past n units of weight, stopping on the first item whose weight would carry
  // the total past n (zero-weight items before it are passed); answers the items advanced,
  // counted up to max.
  uint64_t advance_acc(Acc n) {
    const uint64_t start = pos;
    const Acc target = acc() + n;
    const Acc total = slabs.inner ? slabs.inner->weight().acc : 0;
    if (target > total) {
      if (pos < max) nth(max - pos);
      return std::min(pos, max) - std::min(start, max);
    }
    if (target >= slabs.weight.acc) {
      const Tree& tree = *slabs.inner;
      auto found = tree.find_acc(target);
      slab = RunIter<C>(*found.slab);
      run = slab.advance(0);
      pos = found.weight.pos;
      slabs = SpanTreeIter<Slab, Weight>::advance(found, tree);
      n = target - acc();
    }
    if (run) {
      const Agg v = K::acc_agg(run->value);
      const Acc whole = static_cast<Acc>(run->count) * v;
      if (v != 0 && whole > n) {
        const uint64_t q = acc_div(n, v);
        pos += q;
        run->count -= q;
        return std::min(pos, max) - std::min(start, max);
      }
      pos += run->count;
      n = acc_sub(n, whole);
      run.reset();
    }
    auto [items, rest] = slab.advance_acc(n);
    pos += items;
    run = std::move(rest);
    return std::min(pos, max) - std::min(start, max);
  }

  // advance_acc for a signed amount, of which a negative one passes no weight (but still the
  // zero-weight items ahead).
  template <std::signed_integral S>
  uint64_t advance_acc(S n) {
    return advance_acc(static_cast<Acc>(n < 0 ? 0 : n));
  }

  // Within a range that is sorted ascending (null before every value), finds the positions
  // first..last whose item equals wanted, by a binary search over the slabs' first values and
  // then a scan of whole runs. start and end default to the iterator's position and max.
  // Afterwards the iterator stands at first with the matching run pending when there was a
  // match, else where the scan stopped. Without a match the answer is the empty range where
  // wanted would be inserted.
  std::pair<uint64_t, uint64_t> seek_to_value(const Item& wanted,
                                              std::optional<uint64_t> start = std::nullopt,
                                              std::optional<uint64_t> end_bound = std::nullopt) {
    const uint64_t end = std::min(max, end_bound.value_or(max));
    if (start && *start > std::min(pos, max)) nth(*start - std::min(pos, max) - 1);

    if (slabs.inner != nullptr && slabs.index > 0) {
      const Tree& tree = *slabs.inner;
      const uint64_t here = slabs.index - 1;
      bool search = false;
      if (const Slab* probe = tree.get(here + 2)) {
        auto first = first_item(*probe);
        search = !(first && sorts_before(wanted, *first));
      }
      if (search) {
        uint64_t lo = here;
        uint64_t hi = tree.find_pos(end).index;
        uint64_t mid = (lo + hi + 1) / 2;
        bool abandoned = false;
        while (lo < mid && mid < hi) {
          const Slab* s = tree.get(mid);
          if (s == nullptr) {
            abandoned = true;
            break;
          }
          auto first = first_item(*s);
          const bool smaller = wanted.has_value() && (!first || sorts_before(*first, wanted));
          (smaller ? lo : hi) = mid;
          mid = (lo + hi + 1) / 2;
        }
        if (!abandoned && lo != here) {
          STRATA_CHECK(lo <= hi, "start <= end");
          auto found = tree.get_with_weight(lo);
          STRATA_CHECK(found.has_value(), "slab of the search not in the tree");
          slab = RunIter<C>(*found->slab);
          run = slab.advance(0);
          STRATA_CHECK(found->weight.pos < max, "pos < max");
          pos = found->weight.pos;
          slabs = SpanTreeIter<Slab, Weight>{&tree, lo + 1,
                                             found->weight.and_(Weight::alloc(*found->slab))};
        }
      }
    }

    // Scan whole runs from the current position.
    uint64_t p = std::min(pos, max);
    pos = p;
    std::optional<ColumnDataIter> match;
    uint64_t match_start = 0;
    while (true) {
      std::optional<Run> r = std::exchange(run, std::nullopt);
      if (!r) r = take_run();
      if (!r) break;
      if (r->count == 0) continue;
      const Item& v = r->value;
      if (sorts_before(wanted, v)) {
        run = std::move(r);  // the first greater run stays pending
        break;
      }
      if (v == wanted && !match) {
        match = *this;
        match->run = r;
        match_start = p;
      }
      p += r->count;
      pos = p;
      if (p >= end) {
        if (p > end) {
          Run rest = *r;
          rest.count = p - end;
          run = std::move(rest);
        }
        p = end;
        pos = end;
        break;
      }
    }
    uint64_t first = p;
    if (match) {
      *this = std::move(*match);
      first = match_start;
    }
    return {std::min(end, first), std::min(end, p)};
  }

  // Boolean columns: nth or next, then the number of true items up to the one passed.
  std::optional<Acc> nth_acc(uint64_t n) {
    if (!nth(n)) return std::nullopt;
    return acc();
  }
  std::optional<Acc> next_acc() { return nth_acc(0); }

 private:
  // Item order: null before every value, values by their natural order.
  static bool sorts_before(const Item& a, const Item& b) {
    if (!b) return false;
    if (!a) return true;
    return *a < *b;
  }

  // The first item of a slab, or nothing for a slab without items.
  static std::optional<Item> first_item(const Slab& s) {
    RunIter<C> reader(s);
    auto r = reader.next_run();
    if (!r) return std::nullopt;
    r->count -= 1;
    return K::item(reader.cursor, *r);
  }

  // The next run with items, moving on to the next slab when this one is exhausted.
  // Whether a run with an item is pending (taken from the slabs when the last one is spent);
  // false at the end of the range or of the column.
  bool pending_run() {
    if (pos >= max) return false;
    if (!run || run->count == 0) run = take_run();
    return run && run->count > 0;
  }

  std::optional<Run> take_run() {
    std::optional<Run> r = slab.next_run();
    while (!r) {
      const Slab* next_slab = slabs.next();
      if (next_slab == nullptr) return std::nullopt;
      slab = RunIter<C>(*next_slab);
      r = slab.next_run();
    }
    return r;
  }
};

}  // namespace strata
