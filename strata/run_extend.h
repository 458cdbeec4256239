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

#include <cstdint>
#include <optional>
#include <span>

#include "strata/aggregate.h"
#include "strata/delta.h"
#include "strata/item_agg.h"
#include "strata/pack.h"
#include "strata/slab.h"

namespace strata {

// The slab with the items in, and the weight of the slab's items before the insert place.
struct ExtendedSlab {
  Slab slab;
  Acc acc_before = 0;
};

namespace run_extend_detail {

// The bytes with the count of [start, end) replaced by the LEB128 form of count.
template <bool Signed>
ByteVec with_count(Bytes bytes, std::size_t start, std::size_t end, std::uint64_t count) {
  ByteVec out;
  out.reserve(bytes.size() + 2);
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start));
  if constexpr (Signed) {
    write_sleb(out, static_cast<std::int64_t>(count));
  } else {
    write_uleb(out, count);
  }
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
  return out;
}

// Counts kept well inside every LEB128 form and the 64-bit sums of weights.
inline bool count_fits(std::uint64_t count, std::uint64_t n) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 60;
  return count < kLimit && n < kLimit;
}

}  // namespace run_extend_detail

// Run-length slab of values T: n items of value v (none: null) at item `index`.
template <class T>
std::optional<ExtendedSlab> extend_rle_run(const Slab& slab, std::uint64_t index,
                                           const std::optional<T>& v, std::uint64_t n) {
  using namespace run_extend_detail;
  const Bytes bytes = slab.bytes();
  std::size_t off = 0;
  std::uint64_t items = 0;
  Acc acc = 0;
  while (off < bytes.size()) {
    auto head = read_sleb(bytes.subspan(off));
    if (!head) return std::nullopt;
    const std::size_t after = off + head->len;
    const std::int64_t count = head->value;
    if (count > 0) {
      auto value = Packable<T>::unpack(bytes.subspan(after));
      if (!value) return std::nullopt;
      const auto c = static_cast<std::uint64_t>(count);
      const Agg a = ItemAgg<T>::of(value->value);
      if (index <= items + c && v && *v == value->value) {
        if (!count_fits(c, n)) return std::nullopt;
        ExtendedSlab out{Slab(with_count<true>(bytes, off, after, c + n), slab.len() + n, slab.acc() + n * a,
                              slab.abs()),
                         acc + (index - items) * a};
        out.slab.set_min_max(slab.min(), slab.max());
        return out;
      }
      if (index < items + c) return std::nullopt;
      items += c;
      acc += c * a;
      off = after + value->len;
    } else if (count < 0) {
      const std::uint64_t m = 0 - static_cast<std::uint64_t>(count);
      // Inside a literal run (or at its start, after a run that did not match): general path.
      if (index < items + m) return std::nullopt;
      std::size_t p = after;
      for (std::uint64_t i = 0; i < m; ++i) {
        auto value = Packable<T>::unpack(bytes.subspan(p));
        if (!value) return std::nullopt;
        acc += ItemAgg<T>::of(value->value);
        p += value->len;
      }
      items += m;
      off = p;
    } else {
      auto nulls = read_uleb(bytes.subspan(after));
      if (!nulls) return std::nullopt;
      const std::uint64_t c = nulls->value;
      const std::size_t end = after + nulls->len;
      if (index <= items + c && !v) {
        if (!count_fits(c, n)) return std::nullopt;
        ExtendedSlab out{Slab(with_count<false>(bytes, after, end, c + n), slab.len() + n, slab.acc(), slab.abs()),
                         acc};
        out.slab.set_min_max(slab.min(), slab.max());
        return out;
      }
      if (index < items + c) return std::nullopt;
      items += c;
      off = end;
    }
  }
  return std::nullopt;
}

// Delta slab (run-length differences from the slab's base value): n items at the slab's end
// that go on with the step of its last repeat run (or n nulls after its null run). Only the
// end: an item inserted before others would change the difference of the one after it.
inline std::optional<ExtendedSlab> extend_delta_run(const Slab& slab, std::uint64_t index,
                                                    std::span<const std::optional<std::int64_t>> values) {
  using namespace run_extend_detail;
  if (index != slab.len() || values.empty()) return std::nullopt;
  const Bytes bytes = slab.bytes();
  std::size_t off = 0;
  auto abs = static_cast<std::uint64_t>(slab.abs());
  // The last run: where its count lies, its kind and step.
  std::size_t count_start = 0, count_end = 0;
  std::uint64_t last_count = 0;
  enum class Last { None, Repeat, Nulls, Literal } last = Last::None;
  std::int64_t step = 0;
  while (off < bytes.size()) {
    auto head = read_sleb(bytes.subspan(off));
    if (!head) return std::nullopt;
    const std::size_t after = off + head->len;
    const std::int64_t count = head->value;
    if (count > 0) {
      auto d = read_sleb(bytes.subspan(after));
      if (!d) return std::nullopt;
      abs += static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(d->value);
      last = Last::Repeat, step = d->value, last_count = static_cast<std::uint64_t>(count);
      count_start = off, count_end = after;
      off = after + d->len;
    } else if (count < 0) {
      std::size_t p = after;
      for (std::uint64_t i = 0, m = 0 - static_cast<std::uint64_t>(count); i < m; ++i) {
        auto d = read_sleb(bytes.subspan(p));
        if (!d) return std::nullopt;
        abs += static_cast<std::uint64_t>(d->value);
        p += d->len;
      }
      last = Last::Literal;
      off = p;
    } else {
      auto nulls = read_uleb(bytes.subspan(after));
      if (!nulls) return std::nullopt;
      last = Last::Nulls, last_count = nulls->value;
      count_start = after, count_end = after + nulls->len;
      off = after + nulls->len;
    }
  }
  const std::uint64_t n = values.size();
  if (!count_fits(last_count, n)) return std::nullopt;
  Agg min = slab.min(), max = slab.max();
  ByteVec grown;
  if (last == Last::Repeat) {
    for (const auto& v : values) {
      abs += static_cast<std::uint64_t>(step);
      if (!v || static_cast<std::uint64_t>(*v) != abs) return std::nullopt;
      widen_bounds(delta_detail::agg_of(*v), min, max);
    }
    grown = with_count<true>(bytes, count_start, count_end, last_count + n);
  } else if (last == Last::Nulls) {
    for (const auto& v : values)
      if (v) return std::nullopt;
    grown = with_count<false>(bytes, count_start, count_end, last_count + n);
  } else {
    return std::nullopt;
  }
  ExtendedSlab out{Slab(std::move(grown), slab.len() + n, slab.acc(), slab.abs()), 0};
  out.slab.set_min_max(min, max);
  return out;
}

// Delta slab: one value inside the slab that goes on with the step of the repeat run ending
// right before it, where a literal run follows: that run's first difference (to the item after
// the new one) shrinks by the step. A counter typed on in the middle of a text does this in the
// id and key columns. Anything that would leave the runs other than canonical answers nothing.
inline std::optional<ExtendedSlab> extend_delta_inside(const Slab& slab, std::uint64_t index, std::int64_t v) {
  using namespace run_extend_detail;
  if (index == 0 || index >= slab.len()) return std::nullopt;
  const Bytes bytes = slab.bytes();
  std::size_t off = 0;
  std::uint64_t items = 0;
  auto abs = static_cast<std::uint64_t>(slab.abs());
  while (off < bytes.size() && items < index) {
    auto head = read_sleb(bytes.subspan(off));
    if (!head) return std::nullopt;
    const std::size_t after = off + head->len;
    const std::int64_t count = head->value;
    if (count > 0) {
      auto d = read_sleb(bytes.subspan(after));
      if (!d) return std::nullopt;
      const auto c = static_cast<std::uint64_t>(count);
      abs += c * static_cast<std::uint64_t>(d->value);
      items += c;
      if (items == index) {
        // The repeat run ends right before the new item: it must go on with its step, and a
        // literal run must follow.
        const std::int64_t step = d->value;
        if (static_cast<std::uint64_t>(v) != abs + static_cast<std::uint64_t>(step)) return std::nullopt;
        const std::size_t lit = after + d->len;
        auto lit_head = read_sleb(bytes.subspan(lit));
        if (!lit_head || lit_head->value >= 0) return std::nullopt;
        const std::uint64_t m = 0 - static_cast<std::uint64_t>(lit_head->value);
        const std::size_t first = lit + lit_head->len;
        auto e = read_sleb(bytes.subspan(first));
        if (!e) return std::nullopt;
        const auto shrunk = static_cast<std::int64_t>(static_cast<std::uint64_t>(e->value) -
                                                      static_cast<std::uint64_t>(step));
        if (shrunk == step || !count_fits(c, 1)) return std::nullopt;
        const std::size_t first_end = first + e->len;
        if (m >= 2) {
          auto second = read_sleb(bytes.subspan(first_end));
          if (!second || second->value == shrunk) return std::nullopt;
        } else if (first_end < bytes.size()) {
          // A lone literal value before a repeat run of the same difference would join it.
          auto next = read_sleb(bytes.subspan(first_end));
          if (!next) return std::nullopt;
          if (next->value > 0) {
            auto nd = read_sleb(bytes.subspan(first_end + next->len));
            if (!nd || nd->value == shrunk) return std::nullopt;
          }
        }
        ByteVec out;
        out.reserve(bytes.size() + 4);
        out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(off));
        write_sleb(out, static_cast<std::int64_t>(c + 1));
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(after),
                   bytes.begin() + static_cast<std::ptrdiff_t>(first));
        write_sleb(out, shrunk);
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(first_end), bytes.end());
        Agg min = slab.min(), max = slab.max();
        widen_bounds(delta_detail::agg_of(v), min, max);
        ExtendedSlab grown{Slab(std::move(out), slab.len() + 1, slab.acc(), slab.abs()), 0};
        grown.slab.set_min_max(min, max);
        return grown;
      }
      off = after + d->len;
    } else if (count < 0) {
      std::size_t p = after;
      const std::uint64_t m = 0 - static_cast<std::uint64_t>(count);
      for (std::uint64_t i = 0; i < m; ++i) {
        auto d = read_sleb(bytes.subspan(p));
        if (!d) return std::nullopt;
        abs += static_cast<std::uint64_t>(d->value);
        p += d->len;
      }
      items += m;
      off = p;
    } else {
      auto nulls = read_uleb(bytes.subspan(after));
      if (!nulls) return std::nullopt;
      items += nulls->value;
      off = after + nulls->len;
    }
  }
  return std::nullopt;
}

// Boolean slab (alternating counts, false first): n items of value v at item `index`.
inline std::optional<ExtendedSlab> extend_bool_run(const Slab& slab, std::uint64_t index, bool v,
                                                   std::uint64_t n) {
  using namespace run_extend_detail;
  const Bytes bytes = slab.bytes();
  std::size_t off = 0;
  std::uint64_t items = 0;
  Acc acc = 0;
  bool value = false;
  while (off < bytes.size()) {
    auto count = read_uleb(bytes.subspan(off));
    if (!count) return std::nullopt;
    const std::uint64_t c = count->value;
    const std::size_t end = off + count->len;
    if (index <= items + c && value == v) {
      if (!count_fits(c, n)) return std::nullopt;
      ExtendedSlab out{Slab(with_count<false>(bytes, off, end, c + n), slab.len() + n, slab.acc() + (v ? n : 0),
                            slab.abs()),
                       acc + (value ? index - items : 0)};
      out.slab.set_min_max(slab.min(), slab.max());
      return out;
    }
    if (index < items + c) return std::nullopt;
    items += c;
    if (value) acc += c;
    value = !value;
    off = end;
  }
  return std::nullopt;
}

}  // namespace strata
