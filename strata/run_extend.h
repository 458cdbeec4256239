#pragma once
// The fast path of the commonest splice: inserting n equal items right next to, or inside, a
// run of that same item. Typing writes such items into most op columns (the same actor, object,
// action, flags and width as the row before), and lengthening the run is then only a rewrite
// of its count: no decoding past the run, no re-encoding, and the slab's bounds stay as they
// are. Anything else answers nothing and takes the general splice.
//
// Only run-length slabs (a repeat or null run), boolean slabs (a run of either value) and the
// end of delta slabs take it. The result is what the general splice would have written: canonical runs never leave a
// neighbour of the same value, so the lengthened run stays maximal.
//
// Each answers the edit as a patch of a few bytes, which a slab no other one shares takes in
// place (no allocation, no copy of the rest of the slab). The patch is written into one the
// caller holds: it is too large to pass around by value on every keystroke's column edits.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "strata/aggregate.h"
#include "strata/check.h"
#include "strata/delta.h"
#include "strata/item_agg.h"
#include "strata/pack.h"
#include "strata/run_mark.h"
#include "strata/slab.h"

namespace strata {

// An insert into a slab as an edit of its bytes: [start, end) become the `with_len` bytes of
// `with`; the slab gains `items` items weighing `acc`, its bounds become min and max, and the
// items before the insert place weigh acc_before.
struct SlabPatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::array<std::uint8_t, 48> with;  // the first with_len bytes are written
  std::size_t with_len = 0;
  std::uint64_t items = 0;
  Acc acc = 0;
  Agg min = 0;
  Agg max = 0;
  Acc acc_before = 0;

  // Starts the patch over as the edit of [start, end) into nothing, with no weight (the bytes of
  // `with` are left as they are: only the first with_len count).
  void begin(std::size_t at, std::size_t to) {
    start = at;
    end = to;
    with_len = 0;
    items = 0;
    acc = 0;
    min = max = 0;
    acc_before = 0;
  }

  // A number takes at most 10 bytes: the room is checked once, not per byte.
  void put_uleb(std::uint64_t v) {
    STRATA_CHECK(with_len + 10 <= with.size(), "slab patch within its buffer");
    with_len = static_cast<std::size_t>(::strata::put_uleb(with.data() + with_len, v) - with.data());
  }
  void put_sleb(std::int64_t v) {
    STRATA_CHECK(with_len + 10 <= with.size(), "slab patch within its buffer");
    with_len = static_cast<std::size_t>(::strata::put_sleb(with.data() + with_len, v) - with.data());
  }
  void put_bytes(Bytes b) {
    STRATA_CHECK(with_len + b.size() <= with.size(), "slab patch within its buffer");
    if (!b.empty()) std::memcpy(with.data() + with_len, b.data(), b.size());
    with_len += b.size();
  }
};

// Applies a patch to a slab: in place when the slab alone owns its bytes, else into a copy.
inline void apply_patch(Slab& slab, const SlabPatch& p) {
  const Bytes with(p.with.data(), p.with_len);
  if (const SlabBytes::Edit bytes = slab.sole_bytes()) {
    std::memcpy(bytes.splice(p.start, p.end - p.start, p.with_len), with.data(), p.with_len);
    slab.grow(p.items, p.acc);
    slab.set_min_max(p.min, p.max);
    return;
  }
  const Bytes old = slab.bytes();
  const std::size_t tail = old.size() - p.end;
  SlabBytes out = SlabBytes::unset(p.start + p.with_len + tail);
  if (const SlabBytes::Edit fill = out.sole()) {
    std::uint8_t* at = fill.data();
    if (p.start > 0) std::memcpy(at, old.data(), p.start);
    if (p.with_len > 0) std::memcpy(at + p.start, with.data(), p.with_len);
    if (tail > 0) std::memcpy(at + p.start + p.with_len, old.data() + p.end, tail);
  }
  Slab grown(std::move(out), slab.len() + p.items, slab.acc() + p.acc, slab.abs());
  grown.set_min_max(p.min, p.max);
  slab = std::move(grown);
}

namespace run_extend_detail {

// A LEB128 number as the scans below read it: length 0 where the bytes end or the number
// runs past nine bytes, which leaves the edit to the general splice (and its errors).
struct FastLeb {
  std::size_t len = 0;
  std::int64_t value = 0;
  explicit operator bool() const { return len != 0; }
  const FastLeb* operator->() const { return this; }
};

template <bool Signed>
[[gnu::noinline]] inline FastLeb fast_leb_long(Bytes bytes, std::size_t off) {
  const std::size_t end = std::min(bytes.size(), off + 9);
  std::uint64_t v = 0;
  unsigned shift = 0;
  for (std::size_t i = off; i < end; ++i) {
    const std::uint8_t byte = bytes[i];
    v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if (!(byte & 0x80)) {
      if (Signed && (byte & 0x40)) v |= ~std::uint64_t{0} << shift;
      return FastLeb{i + 1 - off, static_cast<std::int64_t>(v)};
    }
  }
  return FastLeb{};
}

// Most numbers of a slab (counts, small differences, actor indices) take one byte, and most
// others two (a run of a few hundred items) or three (a run of a whole note's characters, a
// counter's jump back to text typed long before): those are read inline at every scan step,
// the rest by the loop above.
template <bool Signed>
[[gnu::always_inline]] inline FastLeb fast_leb(Bytes bytes, std::size_t off) {
  if (off < bytes.size()) {
    const std::uint8_t byte = bytes[off];
    if (!(byte & 0x80)) {
      std::uint64_t v = byte;
      if (Signed && (byte & 0x40)) v |= ~std::uint64_t{0x7F};
      return FastLeb{1, static_cast<std::int64_t>(v)};
    }
    if (off + 1 < bytes.size()) {
      const std::uint8_t second = bytes[off + 1];
      if (!(second & 0x80)) {
        std::uint64_t v = (byte & 0x7Fu) | (static_cast<std::uint64_t>(second) << 7);
        if (Signed && (second & 0x40)) v |= ~std::uint64_t{0} << 14;
        return FastLeb{2, static_cast<std::int64_t>(v)};
      }
      if (off + 2 < bytes.size() && !(bytes[off + 2] & 0x80)) {
        const std::uint8_t third = bytes[off + 2];
        std::uint64_t v = (byte & 0x7Fu) | (static_cast<std::uint64_t>(second & 0x7Fu) << 7) |
                          (static_cast<std::uint64_t>(third) << 14);
        if (Signed && (third & 0x40)) v |= ~std::uint64_t{0} << 21;
        return FastLeb{3, static_cast<std::int64_t>(v)};
      }
    }
  }
  return fast_leb_long<Signed>(bytes, off);
}

[[gnu::always_inline]] inline FastLeb fast_sleb(Bytes bytes, std::size_t off) { return fast_leb<true>(bytes, off); }

// An unsigned count; one of 2^63 or more is left to the general splice too.
[[gnu::always_inline]] inline FastLeb fast_uleb(Bytes bytes, std::size_t off) {
  FastLeb r = fast_leb<false>(bytes, off);
  if (r.value < 0) return FastLeb{};
  return r;
}

// Whether the LEB128 number of len bytes at off has no byte to spare: its last byte (of several)
// adds more than the sign or zero extension of the one before it.
template <bool Signed>
inline bool shortest(Bytes bytes, std::size_t off, std::size_t len) {
  if (len < 2) return true;
  const std::uint8_t last = bytes[off + len - 1];
  if constexpr (Signed) {
    const bool negative = bytes[off + len - 2] & 0x40;
    return last != (negative ? 0x7F : 0x00);
  } else {
    return last != 0;
  }
}

// Makes p the patch that puts count in place of the LEB128 count at [start, end).
template <bool Signed>
void count_patch(SlabPatch& p, std::size_t start, std::size_t end, std::uint64_t count) {
  p.begin(start, end);
  if constexpr (Signed) {
    p.put_sleb(static_cast<std::int64_t>(count));
  } else {
    p.put_uleb(count);
  }
}

// Counts kept well inside every LEB128 form and the 64-bit sums of weights.
inline bool count_fits(std::uint64_t count, std::uint64_t n) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 60;
  return count < kLimit && n < kLimit;
}

}  // namespace run_extend_detail

// Run-length slab of values T: n items of value v (none: null) at item `index`. The scan starts
// at `mark` (the slab's start, or a run head before index); a patch (into out) leaves it at the
// run it lengthened.
template <class T>
bool extend_rle_run(const Slab& slab, std::uint64_t index, const std::optional<T>& v, std::uint64_t n, RunMark& mark,
                    SlabPatch& out) {
  using namespace run_extend_detail;
  const Bytes bytes = slab.bytes();
  std::size_t off = mark.off;
  std::uint64_t items = mark.items;
  Acc acc = mark.acc;
  // The run before the one read: the mark goes there, so that an edit of the lengthened run's
  // first items (a deletion) finds the run it may join.
  RunMark before = mark;
  while (off < bytes.size()) {
    auto head = fast_sleb(bytes, off);
    if (!head) return false;
    const std::size_t after = off + head->len;
    const std::int64_t count = head->value;
    if (count > 0) {
      auto value = Packable<T>::unpack(bytes.subspan(after));
      if (!value) return false;
      const auto c = static_cast<std::uint64_t>(count);
      const Agg a = ItemAgg<T>::of(value->value);
      if (index <= items + c && v && *v == value->value) {
        if (!count_fits(c, n)) return false;
        count_patch<true>(out, off, after, c + n);
        out.items = n;
        out.acc = n * a;
        out.min = slab.min(), out.max = slab.max();
        out.acc_before = acc + (index - items) * a;
        mark = before.off < off ? before : RunMark{off, items, acc, 0, false};
        return true;
      }
      if (index < items + c) return false;
      before = RunMark{off, items, acc, 0, false};
      items += c;
      acc += c * a;
      off = after + value->len;
    } else if (count < 0) {
      const std::uint64_t m = 0 - static_cast<std::uint64_t>(count);
      // Inside a literal run (or at its start, after a run that did not match): general path.
      if (index < items + m) return false;
      before = RunMark{off, items, acc, 0, false};
      std::size_t p = after;
      for (std::uint64_t i = 0; i < m; ++i) {
        auto value = Packable<T>::unpack(bytes.subspan(p));
        if (!value) return false;
        acc += ItemAgg<T>::of(value->value);
        p += value->len;
      }
      items += m;
      off = p;
    } else {
      auto nulls = fast_uleb(bytes, after);
      if (!nulls) return false;
      const auto c = static_cast<std::uint64_t>(nulls->value);
      const std::size_t end = after + nulls->len;
      if (index <= items + c && !v) {
        if (!count_fits(c, n)) return false;
        count_patch<false>(out, after, end, c + n);
        out.items = n;
        out.min = slab.min(), out.max = slab.max();
        out.acc_before = acc;
        mark = before.off < off ? before : RunMark{off, items, acc, 0, false};
        return true;
      }
      if (index < items + c) return false;
      before = RunMark{off, items, acc, 0, false};
      items += c;
      off = end;
    }
  }
  return false;
}

// Run-length slab of values T: the weight of its first `index` items, read straight from its
// runs (a deleted character asks it of the successor counts, whose slabs are mostly short
// runs); nothing where a number does not read, for the general iterator to answer.
template <class T>
std::optional<Acc> rle_acc_before(const Slab& slab, std::uint64_t index) {
  using namespace run_extend_detail;
  const Bytes bytes = slab.bytes();
  std::size_t off = 0;
  std::uint64_t items = 0;
  Acc acc = 0;
  while (items < index) {
    auto head = fast_sleb(bytes, off);
    if (!head) return std::nullopt;
    const std::size_t after = off + head->len;
    if (head->value > 0) {
      auto value = Packable<T>::unpack(bytes.subspan(after));
      if (!value) return std::nullopt;
      const std::uint64_t take = std::min(static_cast<std::uint64_t>(head->value), index - items);
      acc += take * ItemAgg<T>::of(value->value);
      items += take;
      off = after + value->len;
    } else if (head->value < 0) {
      const std::uint64_t m = 0 - static_cast<std::uint64_t>(head->value);
      std::size_t p = after;
      for (std::uint64_t i = 0; i < m && items < index; ++i, ++items) {
        auto value = Packable<T>::unpack(bytes.subspan(p));
        if (!value) return std::nullopt;
        acc += ItemAgg<T>::of(value->value);
        p += value->len;
      }
      off = p;
    } else {
      auto nulls = fast_uleb(bytes, after);
      if (!nulls) return std::nullopt;
      items += std::min(static_cast<std::uint64_t>(nulls->value), index - items);
      off = after + nulls->len;
    }
  }
  return acc;
}

// Delta slab (run-length differences from the slab's base value): n items at the slab's end
// that go on with the step of its last repeat run (or n nulls after its null run), as a patch
// into out. Only the end: an item inserted before others would change the difference of the
// one after it.
inline bool extend_delta_run(const Slab& slab, std::uint64_t index, std::span<const std::optional<std::int64_t>> values,
                             SlabPatch& out) {
  using namespace run_extend_detail;
  if (index != slab.len() || values.empty()) return false;
  const Bytes bytes = slab.bytes();
  std::size_t off = 0;
  auto abs = static_cast<std::uint64_t>(slab.abs());
  // The last run: where its count lies, its kind and step.
  std::size_t count_start = 0, count_end = 0;
  std::uint64_t last_count = 0;
  enum class Last { None, Repeat, Nulls, Literal } last = Last::None;
  std::int64_t step = 0;
  while (off < bytes.size()) {
    auto head = fast_sleb(bytes, off);
    if (!head) return false;
    const std::size_t after = off + head->len;
    const std::int64_t count = head->value;
    if (count > 0) {
      auto d = fast_sleb(bytes, after);
      if (!d) return false;
      abs += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(d->value);
      last = Last::Repeat, step = d->value, last_count = static_cast<std::uint64_t>(count);
      count_start = off, count_end = after;
      off = after + d->len;
    } else if (count < 0) {
      std::size_t p = after;
      for (std::uint64_t i = 0, m = 0 - static_cast<std::uint64_t>(count); i < m; ++i) {
        auto d = fast_sleb(bytes, p);
        if (!d) return false;
        abs += static_cast<std::uint64_t>(d->value);
        p += d->len;
      }
      last = Last::Literal;
      off = p;
    } else {
      auto nulls = fast_uleb(bytes, after);
      if (!nulls) return false;
      last = Last::Nulls, last_count = static_cast<std::uint64_t>(nulls->value);
      count_start = after, count_end = after + nulls->len;
      off = after + nulls->len;
    }
  }
  const std::uint64_t n = values.size();
  if (!count_fits(last_count, n)) return false;
  Agg min = slab.min(), max = slab.max();
  if (last == Last::Repeat) {
    for (const auto& v : values) {
      abs += static_cast<std::uint64_t>(step);
      if (!v || static_cast<std::uint64_t>(*v) != abs) return false;
      widen_bounds(delta_detail::agg_of(*v), min, max);
    }
    count_patch<true>(out, count_start, count_end, last_count + n);
  } else if (last == Last::Nulls) {
    for (const auto& v : values)
      if (v) return false;
    count_patch<false>(out, count_start, count_end, last_count + n);
  } else {
    return false;
  }
  out.items = n;
  out.min = min, out.max = max;
  return true;
}

// Delta slab: one value inside the slab that goes on with the step of the repeat run ending
// right before it, where a literal run follows: that run's first difference (to the item after
// the new one) shrinks by the step. A counter typed on in the middle of a text does this in the
// id and key columns. Anything that would leave the runs other than canonical answers nothing.
// The scan starts at `mark`; a patch (into out) leaves it at the repeat run it lengthened.
inline bool extend_delta_inside(const Slab& slab, std::uint64_t index, std::int64_t v, RunMark& mark, SlabPatch& out) {
  using namespace run_extend_detail;
  if (index == 0 || index >= slab.len()) return false;
  const Bytes bytes = slab.bytes();
  std::size_t off = mark.off;
  std::uint64_t items = mark.items;
  std::uint64_t abs = mark.abs;
  // The run before the one read: the mark goes there, where a rewrite of the runs around the
  // next place starts its window.
  RunMark before = mark;
  while (off < bytes.size() && items < index) {
    auto head = fast_sleb(bytes, off);
    if (!head) return false;
    const std::size_t after = off + head->len;
    const std::int64_t count = head->value;
    if (count > 0) {
      auto d = fast_sleb(bytes, after);
      if (!d) return false;
      const auto c = static_cast<std::uint64_t>(count);
      const std::uint64_t abs_before = abs, items_before = items;
      abs += c * static_cast<std::uint64_t>(d->value);
      items += c;
      if (items == index) {
        // The repeat run ends right before the new item: it must go on with its step, and a
        // literal run must follow.
        const std::int64_t step = d->value;
        if (static_cast<std::uint64_t>(v) != abs + static_cast<std::uint64_t>(step)) return false;
        const std::size_t lit = after + d->len;
        auto lit_head = fast_sleb(bytes, lit);
        if (!lit_head || lit_head->value >= 0) return false;
        const std::uint64_t m = 0 - static_cast<std::uint64_t>(lit_head->value);
        const std::size_t first = lit + lit_head->len;
        auto e = fast_sleb(bytes, first);
        if (!e) return false;
        const auto shrunk = static_cast<std::int64_t>(static_cast<std::uint64_t>(e->value) -
                                                      static_cast<std::uint64_t>(step));
        if (shrunk == step || !count_fits(c, 1)) return false;
        const std::size_t first_end = first + e->len;
        if (m >= 2) {
          auto second = fast_sleb(bytes, first_end);
          if (!second || second->value == shrunk) return false;
        } else if (first_end < bytes.size()) {
          // A lone literal value before a repeat run of the same difference would join it.
          auto next = fast_sleb(bytes, first_end);
          if (!next) return false;
          if (next->value > 0) {
            auto nd = fast_sleb(bytes, first_end + next->len);
            if (!nd || nd->value == shrunk) return false;
          }
        }
        out.begin(off, first_end);
        out.put_sleb(static_cast<std::int64_t>(c + 1));
        out.put_bytes(bytes.subspan(after, first - after));
        out.put_sleb(shrunk);
        out.items = 1;
        out.min = slab.min(), out.max = slab.max();
        widen_bounds(delta_detail::agg_of(v), out.min, out.max);
        mark = before.off < off ? before : RunMark{off, items_before, 0, abs_before, false};
        return true;
      }
      before = RunMark{off, items_before, 0, abs_before, false};
      off = after + d->len;
    } else if (count < 0) {
      before = RunMark{off, items, 0, abs, false};
      std::size_t p = after;
      const std::uint64_t m = 0 - static_cast<std::uint64_t>(count);
      for (std::uint64_t i = 0; i < m; ++i) {
        auto d = fast_sleb(bytes, p);
        if (!d) return false;
        abs += static_cast<std::uint64_t>(d->value);
        p += d->len;
      }
      items += m;
      off = p;
    } else {
      auto nulls = fast_uleb(bytes, after);
      if (!nulls) return false;
      before = RunMark{off, items, 0, abs, false};
      items += static_cast<std::uint64_t>(nulls->value);
      off = after + nulls->len;
    }
  }
  return false;
}

// Delta slab: items (values or nulls) anywhere in the slab, when neither run extension above
// applies (a counter jumping where it goes in, a delete's counter between two typed ones, a
// paste). The slab's runs are read only as far as the insert reaches, and only the runs around
// its place are decoded, edited and written again: the run before the one holding the item
// before the place, through two runs past the first value after it (whose difference is
// rebased). Those edge runs keep their items and their neighbours outside, so the bytes before
// and after them are copied as they stand. These runs cover the ones the general splice
// writes again, so the result is the bytes it writes, without its writer, allocation or tree
// replace. Nothing when those runs are not canonical (a cut at load may leave a run of one),
// the runs outnumber the buffers, or the slab would outgrow B bytes (the general splice cuts
// it then).
namespace run_extend_detail {

// No initializers: the lists of these are large and filled as they go.
struct DeltaRun {
  std::uint64_t count;
  std::int64_t d;  // the difference of each item (none for a null run)
  bool null;
};

// One encoded run of a slab as the scan reads it: its bytes, the items and the running value
// before it.
struct DeltaRunAt {
  std::size_t start, end;
  std::uint64_t items, count, abs;
  bool null, literal;
};

// The runs a rewrite reads from a slab of B bytes, and the runs it may hold with the items in.
template <std::size_t B>
inline constexpr std::size_t kMaxSlabRuns = B + B / 4;
template <std::size_t B>
inline constexpr std::size_t kMaxDeltaRuns = 2 * kMaxSlabRuns<B>;
// Room past the byte limit for one more run's header and value, so a writer checks the limit
// once per value rather than per byte.
inline constexpr std::size_t kDeltaSlack = 24;

// Writes runs (neighbours already joined where they can be) canonically: null runs, repeat
// runs of two or more, and every stretch of single values as one literal run. out must have
// kDeltaSlack bytes of room past limit. False when the bytes pass limit.
inline bool write_delta_runs(std::span<const DeltaRun> runs, std::uint8_t* out, std::size_t limit,
                             std::size_t& len) {
  std::uint8_t* p = out;
  std::uint8_t* const end = out + limit;
  for (std::size_t i = 0; i < runs.size();) {
    const DeltaRun& r = runs[i];
    if (r.null) {
      *p++ = 0;
      p = put_uleb(p, r.count);
      ++i;
    } else if (r.count >= 2) {
      p = put_sleb(p, static_cast<std::int64_t>(r.count));
      p = put_sleb(p, r.d);
      ++i;
    } else {
      std::size_t j = i;
      while (j < runs.size() && !runs[j].null && runs[j].count == 1) ++j;
      p = put_sleb(p, -static_cast<std::int64_t>(j - i));
      for (; i < j && p <= end; ++i) p = put_sleb(p, runs[i].d);
    }
    if (p > end) return false;
  }
  len = static_cast<std::size_t>(p - out);
  return true;
}

// Appends a run to a list of at most Max, joined with the last one when they hold the same item.
template <std::size_t Max>
bool push_delta_run(DeltaRun* runs, std::size_t& n, const DeltaRun& r) {
  if (r.count == 0) return true;
  if (n > 0 && runs[n - 1].null == r.null && (r.null || runs[n - 1].d == r.d)) {
    runs[n - 1].count += r.count;
    return true;
  }
  if (n >= Max) return false;
  runs[n++] = r;
  return true;
}

// Reads a slab's runs from `from` into `at` as far as an insert at index rewrites them: up to
// two runs past the first run with a value that holds an item at or after index (all of them
// when there is none). Nothing where a number does not read or the runs outnumber the list.
template <std::size_t B>
std::optional<std::size_t> locate_delta_runs(Bytes bytes, const RunMark& from, std::uint64_t index,
                                                    DeltaRunAt* at) {
  std::size_t n = 0, off = from.off;
  std::uint64_t items = from.items;
  std::uint64_t abs = from.abs;
  constexpr std::size_t kMaxRuns = kMaxSlabRuns<B>;
  std::size_t first_after = kMaxRuns;
  while (off < bytes.size() && n < first_after + 3) {
    if (n == kMaxRuns) return std::nullopt;
    DeltaRunAt& r = at[n];
    r.start = off;
    r.items = items;
    r.abs = abs;
    auto head = fast_sleb(bytes, off);
    if (!head) return std::nullopt;
    off += head->len;
    r.null = r.literal = false;
    if (head->value > 0) {
      auto d = fast_sleb(bytes, off);
      if (!d) return std::nullopt;
      r.count = static_cast<std::uint64_t>(head->value);
      abs += r.count * static_cast<std::uint64_t>(d->value);
      off += d->len;
    } else if (head->value < 0) {
      r.count = 0 - static_cast<std::uint64_t>(head->value);
      for (std::uint64_t i = 0; i < r.count; ++i) {
        auto d = fast_sleb(bytes, off);
        if (!d) return std::nullopt;
        abs += static_cast<std::uint64_t>(d->value);
        off += d->len;
      }
      r.literal = true;
    } else {
      auto nulls = fast_uleb(bytes, off);
      if (!nulls) return std::nullopt;
      r.count = static_cast<std::uint64_t>(nulls->value);
      r.null = true;
      off += nulls->len;
    }
    items += r.count;
    r.end = off;
    if (first_after == kMaxRuns && !r.null && items > index) first_after = n;
    ++n;
  }
  return n;
}

}  // namespace run_extend_detail

// A rewrite as an edit of the slab's bytes: [start, end) become the first len bytes of window
// (the runs around the place, written again); the bytes around them stay as they are.
template <std::size_t B>
struct DeltaRewrite {
  std::array<std::uint8_t, B + run_extend_detail::kDeltaSlack> window;
  std::size_t len = 0;
  std::size_t start = 0;
  std::size_t end = 0;

  std::size_t size_after(std::size_t old_size) const { return old_size - (end - start) + len; }
  // Writes the slab's bytes with the edit made, size_after(old.size()) of them, to out.
  void write_into(Bytes old, std::uint8_t* out) const {
    if (start > 0) std::memcpy(out, old.data(), start);
    if (len > 0) std::memcpy(out + start, window.data(), len);
    if (old.size() > end) std::memcpy(out + start + len, old.data() + end, old.size() - end);
  }
  ByteVec applied_to(Bytes old) const {
    ByteVec out(size_after(old.size()));
    write_into(old, out.data());
    return out;
  }
};

// The runs are read from `mark` (the slab's start, or a run head before index) when the window
// of runs rewritten starts at or after it, else from the start; the rewrite leaves the mark at
// the window's first run, whose head and everything before it stay as they were.
// The slab with the items in holds at most Limit bytes (B, or more where the caller cuts it).
template <std::size_t B, std::size_t Limit = B>
std::optional<DeltaRewrite<Limit>> insert_delta_items(const Slab& slab, std::uint64_t index,
                                                std::span<const std::optional<std::int64_t>> values, RunMark& mark) {
  using namespace run_extend_detail;
  static_assert(Limit + kDeltaSlack <= sizeof(DeltaRewrite<Limit>::window), "a rewritten window fits its buffer");
  if (index > slab.len() || values.empty() || !count_fits(slab.len(), values.size())) return std::nullopt;
  const Bytes bytes = slab.bytes();
  if (bytes.size() > 2 * B) return std::nullopt;
  constexpr std::size_t kMaxOld = kMaxDeltaRuns<B>;
  std::array<DeltaRunAt, kMaxSlabRuns<B>> runs;
  std::size_t nr = 0, q = 0, w0 = 0;
  for (RunMark from = mark;; from = RunMark::start(slab)) {
    const bool at_start = from.off == 0;
    const auto n_runs = locate_delta_runs<B>(bytes, from, index, runs.data());
    if (!n_runs) {
      if (at_start) return std::nullopt;
      continue;
    }
    nr = *n_runs;
    // The runs rewritten: [w0, w1). q holds the item at index (nr when it is the end); the item
    // before it lies in q when the place splits q, else in the run before; the window starts one
    // run before that one. It ends two runs past the first run after the place with a value.
    q = 0;
    while (q < nr && runs[q].items + runs[q].count <= index) ++q;
    if (q == nr && (nr == 0 ? from.items : runs[nr - 1].items + runs[nr - 1].count) != index) return std::nullopt;
    w0 = 0;
    std::size_t p = 0;
    if (index > 0) {
      p = q < nr && runs[q].items < index ? q : q - 1;
      w0 = p > 0 ? p - 1 : 0;
    }
    // Read from a mark, the window must not reach back past it.
    if (at_start || p > 0) break;
  }
  std::size_t r = q;
  while (r < nr && runs[r].null) ++r;
  const std::size_t w1 = r < nr ? std::min(nr, r + 3) : nr;

  // The window's runs as they stand, a literal run as runs of one. Only a canonical window is
  // rewritten, one that writing its runs again gives back byte for byte; that is checked as
  // they are read: every number in its shortest form, no run of nothing, no repeat run of one,
  // no two literal runs side by side, and no neighbours that the writer would join. The runs
  // outside it are copied as they stand, as the general splice copies them.
  std::array<DeltaRun, kMaxOld> old;
  std::size_t n_old = 0;
  bool after_literal = false;
  // Whether an item may follow the last one read without the two being joined.
  const auto apart = [&](bool null, std::int64_t d) {
    if (n_old == 0) return true;
    const DeltaRun& last = old[n_old - 1];
    return null ? !last.null : (last.null || last.d != d);
  };
  for (std::size_t k = w0; k < w1; ++k) {
    const DeltaRunAt& run = runs[k];
    const auto head = fast_sleb(bytes, run.start);
    if (!shortest<true>(bytes, run.start, head.len)) return std::nullopt;
    std::size_t off = run.start + head.len;
    if (run.null) {
      if (run.count == 0 || !shortest<false>(bytes, off, run.end - off) || !apart(true, 0)) return std::nullopt;
      old[n_old++] = DeltaRun{run.count, 0, true};
      after_literal = false;
    } else if (!run.literal) {
      const auto d = fast_sleb(bytes, off);
      if (run.count < 2 || !shortest<true>(bytes, off, d.len) || !apart(false, d.value)) return std::nullopt;
      old[n_old++] = DeltaRun{run.count, d.value, false};
      after_literal = false;
    } else {
      if (after_literal || n_old + run.count > kMaxOld) return std::nullopt;
      for (std::uint64_t i = 0; i < run.count; ++i) {
        const auto d = fast_sleb(bytes, off);
        if (!shortest<true>(bytes, off, d.len) || !apart(false, d.value)) return std::nullopt;
        old[n_old++] = DeltaRun{1, d.value, false};
        off += d.len;
      }
      after_literal = true;
    }
    if (n_old >= kMaxOld) return std::nullopt;
  }

  // The runs with the items in: the runs before them, the items (a value's difference from the
  // running value there), then the rest, where the first value after them differs from it now.
  std::array<DeltaRun, kMaxOld> now;
  std::size_t n_now = 0;
  std::uint64_t items = w0 < nr ? runs[w0].items : 0;
  auto abs = w0 < nr ? runs[w0].abs : static_cast<std::uint64_t>(slab.abs());
  std::size_t i = 0;
  for (; i < n_old && items + old[i].count <= index; ++i) {
    if (!push_delta_run<kMaxOld>(now.data(), n_now, old[i])) return std::nullopt;
    items += old[i].count;
    if (!old[i].null) abs += old[i].count * static_cast<std::uint64_t>(old[i].d);
  }
  DeltaRun rest{};
  if (i < n_old) {
    // The run holding index splits around the items.
    const std::uint64_t head = index - items;
    DeltaRun before = old[i];
    before.count = head;
    if (!push_delta_run<kMaxOld>(now.data(), n_now, before)) return std::nullopt;
    if (!old[i].null) abs += head * static_cast<std::uint64_t>(old[i].d);
    rest = old[i];
    rest.count -= head;
    ++i;
  }
  std::uint64_t running = abs;
  for (const std::optional<std::int64_t>& v : values) {
    DeltaRun item{1, 0, true};
    if (v) {
      item = DeltaRun{1, static_cast<std::int64_t>(static_cast<std::uint64_t>(*v) - running), false};
      running = static_cast<std::uint64_t>(*v);
    }
    if (!push_delta_run<kMaxOld>(now.data(), n_now, item)) return std::nullopt;
  }
  // The first value after the items now counts from the last of theirs.
  bool rebased = false;
  auto push_rest = [&](DeltaRun run) {
    if (!rebased && !run.null && run.count > 0) {
      DeltaRun first{1, static_cast<std::int64_t>(static_cast<std::uint64_t>(run.d) + abs - running), false};
      rebased = true;
      if (!push_delta_run<kMaxOld>(now.data(), n_now, first)) return false;
      run.count -= 1;
    }
    return push_delta_run<kMaxOld>(now.data(), n_now, run);
  };
  if (!push_rest(rest)) return std::nullopt;
  for (; i < n_old; ++i)
    if (!push_rest(old[i])) return std::nullopt;

  // The untouched bytes before and after the window, and the window written again between.
  const std::size_t head_len = w0 < nr ? runs[w0].start : bytes.size();
  const std::size_t tail_from = w1 > w0 ? runs[w1 - 1].end : head_len;
  const std::size_t tail_len = bytes.size() - tail_from;
  if (head_len + tail_len > Limit) return std::nullopt;
  DeltaRewrite<Limit> out;
  if (!write_delta_runs(std::span(now.data(), n_now), out.window.data(), Limit - head_len - tail_len, out.len))
    return std::nullopt;
  out.start = head_len;
  out.end = tail_from;
  mark = w0 < nr ? RunMark{runs[w0].start, runs[w0].items, 0, runs[w0].abs, false} : RunMark::start(slab);
  return out;
}

// Delta slab: one value that goes into a literal run, at its front (after a repeat or null
// run) or between two of its values. Where nothing joins (its difference differs from the one
// before it and from the next value's difference as that shrinks by it, and that one from the
// difference after it) the literal run holds one value more and the next value's difference
// changes: the bytes from the run's head through that value are written again, the rest stay.
// A counter typed on after a jump (past a deleted slip) does this in the id and key columns;
// typed on once more, its difference repeats the one before it. Where exactly one pair of
// neighbours joins, the literal run is cut around a repeat run of two (the new difference and
// the one before it, or the shrunk one and the next value), or a repeat run right after it
// takes the shrunk difference. A value well inside a repeat run cuts it around a literal run
// of two. Nothing otherwise (the rewrite of insert_delta_items decides);
// the scan starts at `mark` and a rewrite leaves it at the run before the literal one, or at
// that one.
template <std::size_t B>
std::optional<DeltaRewrite<B>> insert_delta_in_literal(const Slab& slab, std::uint64_t index, std::int64_t v,
                                                       RunMark& mark) {
  using namespace run_extend_detail;
  if (index == 0 || index >= slab.len()) return std::nullopt;
  const Bytes bytes = slab.bytes();
  enum class Kind { None, Repeat, Nulls, Literal };
  for (RunMark from = mark;; from = RunMark::start(slab)) {
    std::size_t off = from.off;
    std::uint64_t items = from.items;
    std::uint64_t abs = from.abs;
    // The run before the one read: its head, kind and (a repeat run's) difference.
    RunMark before = from;
    Kind before_kind = Kind::None;
    std::int64_t before_d = 0;
    while (true) {
      if (off >= bytes.size()) return std::nullopt;
      const auto head = fast_sleb(bytes, off);
      if (!head) return std::nullopt;
      const std::size_t after = off + head.len;
      const RunMark here_mark{off, items, 0, abs, false};
      if (head.value > 0) {
        const auto d = fast_sleb(bytes, after);
        if (!d) return std::nullopt;
        const auto c = static_cast<std::uint64_t>(head.value);
        if (index < items + c) {
          // Inside a repeat run, two or more of its items on either side (typing into a word
          // typed before): the run is cut in two around a literal run of the new difference and
          // the shrunk one.
          const std::uint64_t k = index - items;
          if (k < 2 || c - k < 3) return std::nullopt;
          const std::uint64_t at_abs = abs + k * static_cast<std::uint64_t>(d.value);
          const auto e = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - at_abs);
          const auto shrunk =
              static_cast<std::int64_t>(static_cast<std::uint64_t>(d.value) - static_cast<std::uint64_t>(e));
          if (e == d.value || shrunk == d.value || e == shrunk) return std::nullopt;
          if (!shortest<true>(bytes, off, head.len) || !shortest<true>(bytes, after, d.len)) return std::nullopt;
          const Bytes step = bytes.subspan(after, d.len);
          DeltaRewrite<B> out;
          std::uint8_t* w = out.window.data();
          w = put_sleb(w, static_cast<std::int64_t>(k));
          w = std::copy(step.begin(), step.end(), w);
          w = put_sleb(w, -2);
          w = put_sleb(w, e);
          w = put_sleb(w, shrunk);
          w = put_sleb(w, static_cast<std::int64_t>(c - k - 1));
          w = std::copy(step.begin(), step.end(), w);
          out.len = static_cast<std::size_t>(w - out.window.data());
          out.start = off;
          out.end = after + d.len;
          if (out.size_after(bytes.size()) > B) return std::nullopt;
          mark = here_mark;
          return out;
        }
        // A repeat run of one (which a cut at load may leave) is a lone value, as a literal
        // run's: the rewrite decides where that matters.
        before = here_mark, before_kind = c >= 2 ? Kind::Repeat : Kind::Literal, before_d = d.value;
        abs += c * static_cast<std::uint64_t>(d.value);
        items += c;
        off = after + d.len;
        continue;
      }
      if (head.value == 0) {
        const auto nulls = fast_uleb(bytes, after);
        if (!nulls) return std::nullopt;
        const auto c = static_cast<std::uint64_t>(nulls.value);
        if (index < items + c) return std::nullopt;  // inside a null run
        before = here_mark, before_kind = Kind::Nulls;
        items += c;
        off = after + nulls.len;
        continue;
      }
      const std::uint64_t m = 0 - static_cast<std::uint64_t>(head.value);
      if (index >= items + m) {
        std::size_t p = after;
        for (std::uint64_t k = 0; k < m; ++k) {
          const auto d = fast_sleb(bytes, p);
          if (!d) return std::nullopt;
          abs += static_cast<std::uint64_t>(d.value);
          p += d.len;
        }
        before = here_mark, before_kind = Kind::Literal;
        items += m;
        off = p;
        continue;
      }
      // The place lies in this literal run, before its value i. At its front the run before
      // decides whether the new value joins it, and only a read from the slab's start is sure
      // to have seen that run.
      const std::uint64_t i = index - items;
      if (i == 0 && before_kind == Kind::None) break;
      // Two literal runs side by side are not canonical: the rewrite decides.
      if (i == 0 && before_kind == Kind::Literal) return std::nullopt;
      if (!shortest<true>(bytes, off, head.len) || !count_fits(m, 1)) return std::nullopt;
      std::optional<std::int64_t> prev_d, prev_prev_d;
      if (i == 0 && before_kind == Kind::Repeat) prev_d = before_d;
      std::size_t p = after, prev_at = after;
      for (std::uint64_t k = 0; k < i; ++k) {
        const auto d = fast_sleb(bytes, p);
        if (!d || !shortest<true>(bytes, p, d.len)) return std::nullopt;
        abs += static_cast<std::uint64_t>(d.value);
        prev_prev_d = prev_d;
        prev_d = d.value;
        prev_at = p;
        p += d.len;
      }
      const std::size_t at = p;
      const auto here = fast_sleb(bytes, at);
      if (!here || !shortest<true>(bytes, at, here.len)) return std::nullopt;
      const std::size_t here_end = at + here.len;
      const auto e = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - abs);
      const auto shrunk =
          static_cast<std::int64_t>(static_cast<std::uint64_t>(here.value) - static_cast<std::uint64_t>(e));
      if (e == shrunk) return std::nullopt;
      // The new difference may repeat the one before it (typing on inside the run): the two
      // become a repeat run of two that cuts the literal run in two.
      const bool joins_before = prev_d && *prev_d == e;
      if (joins_before) {
        if (i == 0 || (prev_prev_d && *prev_prev_d == e)) return std::nullopt;
        if (i == 1) {
          // Nothing of the run is left before the repeat: the run before it decides.
          if (before_kind == Kind::None && from.off != 0) break;
          if (before_kind == Kind::Literal || (before_kind == Kind::Repeat && before_d == e)) return std::nullopt;
        }
      }
      // What follows the shrunk difference: the literal run's next value, or the run after it.
      // The shrunk one may repeat the next value (a repeat run of two cuts the run), or the
      // step of a repeat run right after the literal one (which then starts a value earlier).
      enum class Joins { None, NextValue, RepeatAfter } joins = Joins::None;
      std::size_t replaced_end = here_end;
      std::uint64_t repeat_after = 0;
      if (here_end < bytes.size()) {
        const auto next = fast_sleb(bytes, here_end);
        if (!next) return std::nullopt;
        if (i + 1 < m) {
          if (next.value == shrunk) {
            if (!shortest<true>(bytes, here_end, next.len)) return std::nullopt;
            const std::size_t next_end = here_end + next.len;
            if (next_end < bytes.size()) {
              const auto then = fast_sleb(bytes, next_end);
              if (!then) return std::nullopt;
              if (i + 2 < m) {
                if (then.value == shrunk) return std::nullopt;
              } else if (then.value > 0) {
                const auto nd = fast_sleb(bytes, next_end + then.len);
                if (!nd || nd.value == shrunk) return std::nullopt;
              } else if (then.value < 0) {
                return std::nullopt;  // two literal runs side by side
              }
            }
            joins = Joins::NextValue;
            replaced_end = next_end;
          }
        } else if (next.value > 0) {
          const auto nd = fast_sleb(bytes, here_end + next.len);
          if (!nd) return std::nullopt;
          if (nd.value == shrunk) {
            repeat_after = static_cast<std::uint64_t>(next.value);
            if (!shortest<true>(bytes, here_end, next.len) || !count_fits(repeat_after, 1)) return std::nullopt;
            joins = Joins::RepeatAfter;
            replaced_end = here_end + next.len;
          }
        } else if (next.value < 0) {
          return std::nullopt;  // two literal runs side by side
        }
      }
      if (joins_before && joins != Joins::None) return std::nullopt;
      DeltaRewrite<B> out;
      // Run heads, the run's values before the place as they stand, the new difference and the
      // shrunk one: at most 10 bytes each.
      if (at - after + 50 > out.window.size()) return std::nullopt;
      std::uint8_t* w = out.window.data();
      out.start = off;
      const auto put_values_before = [&](std::size_t until) {
        std::memcpy(w, bytes.data() + after, until - after);
        w += until - after;
      };
      if (joins_before) {
        // [d0 .. d(i-2)] [2 x e] [shrunk d(i+1) ..]
        if (i >= 2) {
          w = put_sleb(w, -static_cast<std::int64_t>(i - 1));
          put_values_before(prev_at);
        }
        w = put_sleb(w, 2);
        w = put_sleb(w, e);
        w = put_sleb(w, -static_cast<std::int64_t>(m - i));
        w = put_sleb(w, shrunk);
      } else if (joins == Joins::NextValue) {
        // [d0 .. d(i-1) e] [2 x shrunk] [d(i+2) ..]
        w = put_sleb(w, -static_cast<std::int64_t>(i + 1));
        put_values_before(at);
        w = put_sleb(w, e);
        w = put_sleb(w, 2);
        w = put_sleb(w, shrunk);
        if (m - i - 2 > 0) w = put_sleb(w, -static_cast<std::int64_t>(m - i - 2));
      } else if (joins == Joins::RepeatAfter) {
        // The run keeps its head and values, e in place of its last; the repeat run after it
        // takes the shrunk one.
        out.start = at;
        w = put_sleb(w, e);
        w = put_sleb(w, static_cast<std::int64_t>(repeat_after + 1));
      } else {
        w = put_sleb(w, -static_cast<std::int64_t>(m + 1));
        put_values_before(at);
        w = put_sleb(w, e);
        w = put_sleb(w, shrunk);
      }
      out.len = static_cast<std::size_t>(w - out.window.data());
      out.end = replaced_end;
      if (out.size_after(bytes.size()) > B) return std::nullopt;
      mark = before_kind == Kind::None ? from : before;
      return out;
    }
  }
}

// A delta slab's bytes grown past its byte target (B) by an insert, cut in two at the first
// run head past half its bytes: each piece keeps its runs as they stand, based on the running
// value before its first item, with the bounds a recompute of its runs gives. Nothing where no
// run head makes two pieces within B with items in each (a long literal run), for the general
// splice to cut.
template <std::size_t B>
std::optional<std::array<Slab, 2>> cut_delta_in_two(Bytes bytes, std::int64_t abs, std::uint64_t len) {
  using namespace run_extend_detail;
  using Cur = DeltaCursorInternal<B>;
  const std::size_t half = (bytes.size() + 1) / 2;
  std::size_t off = 0, cut = 0;
  std::uint64_t items = 0, cut_items = 0;
  auto running = static_cast<std::uint64_t>(abs);
  std::uint64_t cut_abs = 0;
  std::array<Agg, 2> min{}, max{};
  std::size_t side = 0;
  while (off < bytes.size()) {
    if (side == 0 && off >= half) {
      cut = off, cut_items = items, cut_abs = running;
      side = 1;
    }
    const auto head = fast_sleb(bytes, off);
    if (!head) return std::nullopt;
    off += head.len;
    if (head.value > 0) {
      const auto d = fast_sleb(bytes, off);
      if (!d) return std::nullopt;
      const auto count = static_cast<std::uint64_t>(head.value);
      Cur::widen_run_bounds(static_cast<std::int64_t>(running), count, d.value, min[side], max[side]);
      running += count * static_cast<std::uint64_t>(d.value);
      items += count;
      off += d.len;
    } else if (head.value < 0) {
      const std::uint64_t count = 0 - static_cast<std::uint64_t>(head.value);
      for (std::uint64_t i = 0; i < count; ++i) {
        const auto d = fast_sleb(bytes, off);
        if (!d) return std::nullopt;
        Cur::widen_run_bounds(static_cast<std::int64_t>(running), 1, d.value, min[side], max[side]);
        running += static_cast<std::uint64_t>(d.value);
        off += d.len;
      }
      items += count;
    } else {
      const auto nulls = fast_uleb(bytes, off);
      if (!nulls) return std::nullopt;
      const auto count = static_cast<std::uint64_t>(nulls.value);
      Cur::widen_run_bounds(static_cast<std::int64_t>(running), count, 0, min[side], max[side]);
      items += count;
      off += nulls.len;
    }
  }
  if (side == 0 || items != len || cut > B || bytes.size() - cut > B || cut_items == 0 || cut_items == len)
    return std::nullopt;
  std::array<Slab, 2> out{Slab(bytes.subspan(0, cut), cut_items, 0, abs),
                          Slab(bytes.subspan(cut), len - cut_items, 0, static_cast<std::int64_t>(cut_abs))};
  out[0].set_min_max(min[0], max[0]);
  out[1].set_min_max(min[1], max[1]);
  return out;
}

// Boolean slab (alternating counts, false first): n items of value v at item `index`. The scan
// starts at `mark`; a patch (into out) leaves it at the run it lengthened.
inline bool extend_bool_run(const Slab& slab, std::uint64_t index, bool v, std::uint64_t n, RunMark& mark,
                            SlabPatch& out) {
  using namespace run_extend_detail;
  const Bytes bytes = slab.bytes();
  std::size_t off = mark.off;
  std::uint64_t items = mark.items;
  Acc acc = mark.acc;
  bool value = mark.value;
  RunMark before = mark;  // the run before the one read (see extend_rle_run)
  while (off < bytes.size()) {
    auto count = fast_uleb(bytes, off);
    if (!count) return false;
    const auto c = static_cast<std::uint64_t>(count->value);
    const std::size_t end = off + count->len;
    if (index <= items + c && value == v) {
      if (!count_fits(c, n)) return false;
      count_patch<false>(out, off, end, c + n);
      out.items = n;
      out.acc = v ? n : 0;
      out.min = slab.min(), out.max = slab.max();
      out.acc_before = acc + (value ? index - items : 0);
      mark = before.off < off ? before : RunMark{off, items, acc, 0, value};
      return true;
    }
    if (index < items + c) return false;
    before = RunMark{off, items, acc, 0, value};
    items += c;
    if (value) acc += c;
    value = !value;
    off = end;
  }
  return false;
}

// The commonest overwrite: n items at the edge of a run take the value of the run beside them
// (a deleted element next to deleted ones: hidden, no width, one more successor), which only
// moves the boundary between the two runs. Both runs keep at least what their kind needs
// (a repeat run two items, a null or boolean run one), so no run appears or goes and the
// slab's values, and so its bounds, stay the same; the patch carries the change of weight
// (wrapping) in acc. Items that already hold the value change nothing: an empty patch.
// Anything else answers nothing and takes the general splice.
namespace run_extend_detail {

// One run of a run-length or boolean slab as an edge move sees it: where its count lies, its
// value and items.
template <class T>
struct EdgeRun {
  std::size_t count_start = 0, count_end = 0;
  std::uint64_t count = 0;
  std::optional<T> value;
  bool repeat = false;  // a repeat run (run-length) or any boolean run; not a literal
  bool null = false;    // a null run (its count is unsigned)
};

// Makes p the patch that rewrites the counts of two neighbouring runs (a before b) to ca and
// cb; false when it would not fit its buffer.
template <class T>
bool two_counts(SlabPatch& p, Bytes bytes, const EdgeRun<T>& a, std::uint64_t ca, const EdgeRun<T>& b,
                std::uint64_t cb, bool unsigned_counts) {
  if (b.count_start - a.count_end + 20 > p.with.size()) return false;
  p.begin(a.count_start, b.count_end);
  if (unsigned_counts || a.null) {
    p.put_uleb(ca);
  } else {
    p.put_sleb(static_cast<std::int64_t>(ca));
  }
  p.put_bytes(bytes.subspan(a.count_end, b.count_start - a.count_end));
  if (unsigned_counts || b.null) {
    p.put_uleb(cb);
  } else {
    p.put_sleb(static_cast<std::int64_t>(cb));
  }
  return true;
}

// The patch that cuts run r in two around n items of value v that go `left` items into it
// (a deleted element among living ones): a boolean run's count becomes three counts, the
// middle one of the other value; a run-length run becomes two runs of its value around a run of
// v (a null run, a repeat run, or a literal of one). Each half keeps what its kind needs (two
// items for a repeat run), so the slab stays as a fresh encoder would write it. Nothing when
// the patch would not fit its buffer.
template <class T>
bool split_run(SlabPatch& p, Bytes bytes, const EdgeRun<T>& r, std::uint64_t left, std::uint64_t n,
               const std::optional<T>& v, bool unsigned_counts) {
  const std::uint64_t right = r.count - left - n;
  p.begin(r.count_start, r.count_end);
  if (unsigned_counts) {
    p.put_uleb(left);
    p.put_uleb(n);
    p.put_uleb(right);
    return true;
  }
  if constexpr (std::is_same_v<T, bool>) {
    return false;
  } else {
    // A repeat run is its count then its value's bytes, written again after the middle run.
    std::size_t value_len = 0;
    if (!r.null) {
      if (left < 2 || right < 2) return false;
      auto value = Packable<T>::unpack(bytes.subspan(r.count_end));
      if (!value) return false;
      value_len = value->len;
    }
    ByteVec packed;
    if (v) Packable<T>::pack(*v, packed);
    if (3 * 10 + 2 + 2 * value_len + packed.size() > p.with.size()) return false;
    const Bytes value_bytes = bytes.subspan(r.count_end, value_len);
    const auto middle = [&] {
      if (!v) {
        p.put_uleb(0);
        p.put_uleb(n);
      } else {
        p.put_sleb(n == 1 ? -1 : static_cast<std::int64_t>(n));
        p.put_bytes(packed);
      }
    };
    if (r.null) {
      // [0][count] becomes [0][left] middle [0][right]; the first 0 stays before the patch.
      p.put_uleb(left);
      middle();
      p.put_uleb(0);
      p.put_uleb(right);
    } else {
      p.end = r.count_end + value_len;
      p.put_sleb(static_cast<std::int64_t>(left));
      p.put_bytes(value_bytes);
      middle();
      p.put_sleb(static_cast<std::int64_t>(right));
      p.put_bytes(value_bytes);
    }
    return true;
  }
}

// The patch that flips a whole boolean run r: it joins the runs on both sides, which hold the
// other value. A run with none before it is the slab's first, of false, so the joined true run
// follows an empty false run.
template <class T>
void join_bool_runs(SlabPatch& p, const EdgeRun<T>& r, const EdgeRun<T>* prev, const EdgeRun<T>* next) {
  p.begin(prev ? prev->count_start : r.count_start, next ? next->count_end : r.count_end);
  if (!prev) p.put_uleb(0);
  p.put_uleb(r.count + (prev ? prev->count : 0) + (next ? next->count : 0));
}

// Moves n items at [index, index + n) of run r (whose first item is item `first`) into the
// run before it (prev) or after it (next), either of which may be missing; items inside the
// run cut it in two. The patch goes into out.
template <class T, class AggOf>
bool move_edge(SlabPatch& out, Bytes bytes, const EdgeRun<T>* prev, const EdgeRun<T>& r, const EdgeRun<T>* next,
               std::uint64_t first, std::uint64_t index, std::uint64_t n, const std::optional<T>& v,
               Acc acc_before_run, bool unsigned_counts, AggOf agg_of) {
  const Acc acc_before = acc_before_run + (index - first) * agg_of(r.value);
  if (r.repeat && r.value == v) {
    out.begin(0, 0);
    out.acc_before = acc_before;
    return true;
  }
  const std::uint64_t keep = r.repeat && !r.null && !unsigned_counts ? 2 : 1;
  const bool whole = unsigned_counts && r.count == n;
  if (!r.repeat || (!whole && r.count < n + keep)) return false;
  const bool at_end = index + n == first + r.count;
  const bool at_start = index == first;
  bool made = false;
  // A neighbour of no items (which stored bytes may hold) is left to the general splice.
  if (whole) {
    join_bool_runs(out, r, prev, next);
    made = true;
  } else if (at_end && next && next->repeat && next->count > 0 && next->value == v) {
    made = two_counts(out, bytes, r, r.count - n, *next, next->count + n, unsigned_counts);
  } else if (at_start && prev && prev->repeat && prev->count > 0 && prev->value == v) {
    made = two_counts(out, bytes, *prev, prev->count + n, r, r.count - n, unsigned_counts);
  } else if (!at_start && !at_end) {
    made = split_run<T>(out, bytes, r, index - first, n, v, unsigned_counts);
  }
  if (!made) return false;
  out.acc = n * static_cast<Acc>(agg_of(v)) - n * static_cast<Acc>(agg_of(r.value));
  out.acc_before = acc_before;
  return true;
}

}  // namespace run_extend_detail

// Run-length slab of values T: n items at item `index` become v (none: null). The scan starts
// at `mark` (the slab's start, or a run head before index); a patch (into out) leaves it at a
// run head before the edit.
template <class T>
bool move_rle_edge(const Slab& slab, std::uint64_t index, const std::optional<T>& v, std::uint64_t n, RunMark& mark,
                   SlabPatch& out) {
  using namespace run_extend_detail;
  if (n == 0 || index + n > slab.len()) return false;
  const Bytes bytes = slab.bytes();
  auto agg_of = [](const std::optional<T>& x) -> Agg { return x ? ItemAgg<T>::of(*x) : 0; };
  for (RunMark from = mark;; from = RunMark::start(slab)) {
    // The run before the one read, and the one read; once the run holding index is found, the
    // run after it. Plain runs with flags: each run passed is one plain copy.
    EdgeRun<T> prev, hit, next;
    bool has_prev = false, has_hit = false, has_next = false;
    std::uint64_t items = from.items, hit_first = 0, prev_items = 0;
    Acc acc = from.acc, hit_acc = 0, prev_acc = 0;
    std::size_t off = from.off, prev_head = 0, head_at = 0;
    while (off < bytes.size()) {
      auto head = fast_sleb(bytes, off);
      if (!head) return false;
      const std::size_t after = off + head->len;
      EdgeRun<T> r;
      Acc weight = 0;
      head_at = off;
      if (head->value > 0) {
        auto value = Packable<T>::unpack(bytes.subspan(after));
        if (!value) return false;
        r = EdgeRun<T>{off, after, static_cast<std::uint64_t>(head->value), value->value, true, false};
        weight = r.count * agg_of(r.value);
        off = after + value->len;
      } else if (head->value < 0) {
        const std::uint64_t m = 0 - static_cast<std::uint64_t>(head->value);
        if (!has_hit && index < items + m) return false;  // inside a literal run
        std::size_t p = after;
        for (std::uint64_t i = 0; i < m; ++i) {
          auto value = Packable<T>::unpack(bytes.subspan(p));
          if (!value) return false;
          weight += ItemAgg<T>::of(value->value);
          p += value->len;
        }
        r = EdgeRun<T>{off, after, m, std::nullopt, false, false};
        off = p;
      } else {
        auto nulls = fast_uleb(bytes, after);
        if (!nulls) return false;
        r = EdgeRun<T>{after, after + nulls->len, static_cast<std::uint64_t>(nulls->value), std::nullopt, true, true};
        off = after + nulls->len;
      }
      if (has_hit) {
        next = r;
        has_next = true;
        break;
      }
      if (index < items + r.count) {
        if (index + n > items + r.count) return false;  // spans two runs
        hit = r;
        has_hit = true;
        hit_first = items;
        hit_acc = acc;
        continue;
      }
      prev = r;
      has_prev = true;
      prev_head = head_at, prev_items = items, prev_acc = acc;
      items += r.count;
      acc += weight;
    }
    if (!has_hit) return false;
    // Items at the start of the run read first from a mark may move into the run before it,
    // which only a read from the slab's start has seen.
    if (!has_prev && index == hit_first && from.off != 0) continue;
    if (!move_edge<T>(out, bytes, has_prev ? &prev : nullptr, hit, has_next ? &next : nullptr, hit_first, index, n, v,
                      hit_acc, false, agg_of))
      return false;
    // A run cut in two may bring a value the slab did not hold.
    out.min = slab.min(), out.max = slab.max();
    if (v) widen_bounds(agg_of(v), out.min, out.max);
    // The patch starts inside the run before the hit one, or the hit one: both keep their heads
    // and the items before them.
    if (has_prev) mark = RunMark{prev_head, prev_items, prev_acc, 0, false};
    else mark = from;
    return true;
  }
}

// Boolean slab: n items at item `index` become v. The scan starts at `mark` (the slab's start,
// or a run head before index); a patch (into out) leaves it at a run head before the edit.
inline bool move_bool_edge(const Slab& slab, std::uint64_t index, bool v, std::uint64_t n, RunMark& mark,
                           SlabPatch& out) {
  using namespace run_extend_detail;
  if (n == 0 || index + n > slab.len()) return false;
  const Bytes bytes = slab.bytes();
  // The counts before the one holding index are only passed (mostly one byte each); the runs
  // around it are read once it is found.
  const auto run_at = [&](std::size_t at, bool value) -> std::optional<EdgeRun<bool>> {
    auto count = fast_uleb(bytes, at);
    if (!count) return std::nullopt;
    return EdgeRun<bool>{at, at + count->len, static_cast<std::uint64_t>(count->value), value, true, false};
  };
  for (RunMark from = mark;; from = RunMark::start(slab)) {
    std::uint64_t items = from.items;
    Acc acc = from.acc;
    bool value = from.value;
    std::size_t off = from.off, prev_off = 0;
    std::uint64_t prev_items = 0;
    Acc prev_acc = 0;
    bool has_prev = false;
    while (true) {
      if (off >= bytes.size()) return false;
      std::uint64_t count = bytes[off];
      std::size_t len = 1;
      if (count & 0x80) {
        auto wide = fast_uleb(bytes, off);
        if (!wide) return false;
        count = static_cast<std::uint64_t>(wide->value);
        len = wide->len;
      }
      if (index < items + count) break;
      prev_off = off, prev_items = items, prev_acc = acc;
      has_prev = true;
      items += count;
      if (value) acc += count;
      value = !value;
      off += len;
    }
    // Items at the start of the run read first from a mark move into the run before it, which
    // only a read from the slab's start has seen.
    if (!has_prev && index == items && from.off != 0) continue;
    const auto hit = run_at(off, value);
    if (!hit || index + n > items + hit->count) return false;
    std::optional<EdgeRun<bool>> prev, next;
    if (has_prev) prev = run_at(prev_off, !value);
    if (hit->count_end < bytes.size()) {
      next = run_at(hit->count_end, !value);
      if (!next) return false;
    }
    // Boolean runs alternate, so the runs beside the hit one hold v exactly when it does not.
    if (!move_edge<bool>(out, bytes, prev ? &*prev : nullptr, *hit, next ? &*next : nullptr, items, index, n, v, acc,
                         true, [](const std::optional<bool>& x) -> Agg { return x && *x ? 1 : 0; }))
      return false;
    out.min = slab.min(), out.max = slab.max();
    // The patch starts at the count of the run before the hit one, or of the hit one: both keep
    // their heads and the items before them.
    if (has_prev) mark = RunMark{prev_off, prev_items, prev_acc, 0, !value};
    else mark = from;
    return true;
  }
}

}  // namespace strata
