#pragma once
// DeltaSearch: the positions, in ascending order, of the items of a delta column that equal a
// value (or are null), or whose values lie in a half-open range, found run by run without
// decoding single items. Slabs whose aggregate bounds cannot hold a 32-bit target are skipped.

#include <cstdint>
#include <optional>

#include "strata/column_traits.h"
#include "strata/delta.h"
#include "strata/slab.h"
#include "strata/slab/tree.h"

namespace strata {

template <class C>
class DeltaSearch {
 public:
  using Tree = SpanTree<Slab, SlabWeight>;

  // The items equal to wanted; with no value, the null items.
  static DeltaSearch by_value(const Tree& tree, std::optional<std::int64_t> wanted) {
    if (!wanted) return DeltaSearch(tree.walk_all(), Target::Null, 0, 0);
    const std::int64_t v = *wanted;
    const bool bounded = v >= 1 && v <= 0xFFFFFFFFll;
    return DeltaSearch(bounded ? tree.walk_containing(static_cast<std::uint32_t>(v)) : tree.walk_all(),
                       Target::Value, v, v);
  }

  // The items whose values lie in [low, high); none when low >= high.
  static DeltaSearch by_range(const Tree& tree, std::int64_t low, std::int64_t high) {
    const bool bounded = low >= 1 && low < high && high - 1 <= 0xFFFFFFFFll;
    return DeltaSearch(bounded ? tree.walk_overlapping(static_cast<std::uint64_t>(low),
                                                       static_cast<std::uint64_t>(high - 1))
                               : tree.walk_all(),
                       Target::Range, low, high);
  }

  // The next matching position, or nothing once the column has no further one.
  std::optional<std::uint64_t> next() {
    if (target_ == Target::Range && low_ >= high_) return std::nullopt;
    while (true) {
      if (match_ < match_end_) return match_++;
      while (scan_left_ > 0) {
        --scan_left_;
        const std::int64_t v = scan_value_;
        scan_value_ = wrapping_add(scan_value_, scan_step_);
        const std::uint64_t at = scan_pos_++;
        if (holds(v)) return at;
      }
      if (reading_) {
        const std::int64_t before = cursor_.abs;
        if (auto run = ColumnCursor<C>::next_run(cursor_, bytes_)) {
          take(*run, before);
          continue;
        }
        reading_ = false;
      }
      auto found = walker_.next();
      if (!found) return std::nullopt;
      bytes_ = found->slab->bytes();
      cursor_ = C::at_start(*found->slab);
      pos_ = found->weight.pos;
      reading_ = true;
    }
  }

 private:
  enum class Target { Null, Value, Range };

  DeltaSearch(typename Tree::Walker walker, Target target, std::int64_t low, std::int64_t high)
      : walker_(std::move(walker)), target_(target), low_(low), high_(high) {}

  bool holds(std::int64_t v) const {
    return target_ == Target::Value ? v == low_ : (v >= low_ && v < high_);
  }

  // Matches the run of differences just read (the running value was `before` ahead of it).
  void take(const Run<std::int64_t>& run, std::int64_t before) {
    const std::uint64_t start = pos_;
    const std::uint64_t n = run.count;
    pos_ += n;
    if (!run.value) {
      if (target_ == Target::Null) set_match(start, 0, n);
      return;
    }
    if (target_ == Target::Null) return;
    const std::int64_t d = *run.value;
    const __int128 first = static_cast<__int128>(before) + d;
    const __int128 last = static_cast<__int128>(before) + static_cast<__int128>(n) * d;
    if (first < INT64_MIN || first > INT64_MAX || last < INT64_MIN || last > INT64_MAX) {
      // The run wraps around the 64-bit ends: its values are read one by one.
      scan_value_ = wrapping_add(before, d);
      scan_step_ = d;
      scan_left_ = n;
      scan_pos_ = start;
      return;
    }
    if (target_ == Target::Range) {
      auto [a, b] = _contains_range(static_cast<std::int64_t>(first), d,
                                    static_cast<std::int64_t>(n), low_, high_);
      if (a < b) set_match(start, static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
      return;
    }
    if (d == 0) {
      if (first == low_) set_match(start, 0, n);
      return;
    }
    const __int128 r = static_cast<__int128>(low_) - first;
    if (r % d != 0) return;
    const __int128 k = r / d;
    if (k >= 0 && k < static_cast<__int128>(n)) {
      set_match(start, static_cast<std::uint64_t>(k), static_cast<std::uint64_t>(k) + 1);
    }
  }

  void set_match(std::uint64_t start, std::uint64_t a, std::uint64_t b) {
    match_ = start + a;
    match_end_ = start + b;
  }

  typename Tree::Walker walker_;
  Target target_;
  std::int64_t low_;   // the value, or the range's start
  std::int64_t high_;  // the range's end (exclusive)
  Bytes bytes_;
  C cursor_{};
  bool reading_ = false;
  std::uint64_t pos_ = 0;  // position of the next run's first item
  std::uint64_t match_ = 0;
  std::uint64_t match_end_ = 0;
  // A wrapping run read item by item.
  std::uint64_t scan_left_ = 0;
  std::uint64_t scan_pos_ = 0;
  std::int64_t scan_value_ = 0;
  std::int64_t scan_step_ = 0;
};

}  // namespace strata
