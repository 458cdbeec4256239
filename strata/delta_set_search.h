#pragma once
// DeltaSetSearch: the positions, in ascending order, of the items of a delta column whose
// values belong to a set, each with its value, found run by run in one pass. A slab whose
// aggregate bounds hold none of the set's values is skipped, so a few values cost about what
// one DeltaSearch each does, and any number at most one pass over the column, however the
// values lie along it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "strata/column_traits.h"
#include "strata/delta.h"
#include "strata/slab.h"
#include "strata/slab/tree.h"

namespace strata {

template <class C>
class DeltaSetSearch {
 public:
  using Tree = SpanTree<Slab, SlabWeight>;

  struct Match {
    std::uint64_t pos = 0;
    std::int64_t value = 0;
  };

  // wanted: ascending without repeats, and alive while the search is.
  DeltaSetSearch(const Tree& tree, std::span<const std::int64_t> wanted)
      : wanted_(wanted),
        bounded_(!wanted.empty() && wanted.front() >= 1 && wanted.back() <= 0xFFFFFFFFll),
        walker_(bounded_ ? tree.walk_overlapping(static_cast<std::uint64_t>(wanted.front()),
                                                 static_cast<std::uint64_t>(wanted.back()))
                         : tree.walk_all()) {}

  // The next matching item, or nothing once the column has no further one.
  std::optional<Match> next() {
    if (wanted_.empty()) return std::nullopt;
    while (true) {
      if (next_match_ < matches_.size()) return matches_[next_match_++];
      if (repeat_pos_ < repeat_end_) return Match{repeat_pos_++, repeat_value_};
      matches_.clear();
      next_match_ = 0;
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
      if (bounded_ && !holds_any(found->slab->min(), found->slab->max())) continue;
      bytes_ = found->slab->bytes();
      cursor_ = C::at_start(*found->slab);
      pos_ = found->weight.pos;
      reading_ = true;
    }
  }

 private:
  // Whether a wanted value lies in the closed bounds (lo 0: the slab holds no bounded value).
  bool holds_any(Agg lo, Agg hi) const {
    if (lo == 0) return false;
    const auto it = std::lower_bound(wanted_.begin(), wanted_.end(), std::int64_t{lo});
    return it != wanted_.end() && *it <= std::int64_t{hi};
  }

  bool wanted(std::int64_t v) const { return std::binary_search(wanted_.begin(), wanted_.end(), v); }

  // Matches the run of differences just read (the running value was `before` ahead of it).
  void take(const Run<std::int64_t>& run, std::int64_t before) {
    const std::uint64_t start = pos_;
    const std::uint64_t n = run.count;
    pos_ += n;
    if (!run.value || n == 0) return;
    const std::int64_t d = *run.value;
    const __int128 first = static_cast<__int128>(before) + d;
    const __int128 last = static_cast<__int128>(before) + static_cast<__int128>(n) * d;
    if (first < INT64_MIN || first > INT64_MAX || last < INT64_MIN || last > INT64_MAX) {
      // The run wraps around the 64-bit ends: its values are tried one by one.
      std::int64_t v = before;
      for (std::uint64_t k = 0; k < n; ++k) {
        v = wrapping_add(v, d);
        if (wanted(v)) matches_.push_back(Match{start + k, v});
      }
      return;
    }
    const auto f = static_cast<std::int64_t>(first);
    if (d == 0) {
      if (wanted(f)) {
        repeat_pos_ = start;
        repeat_end_ = start + n;
        repeat_value_ = f;
      }
      return;
    }
    const auto l = static_cast<std::int64_t>(last);
    const auto lo = std::lower_bound(wanted_.begin(), wanted_.end(), std::min(f, l));
    const auto hi = std::upper_bound(lo, wanted_.end(), std::max(f, l));
    if (lo == hi) return;
    if (static_cast<std::uint64_t>(hi - lo) > n) {
      // More wanted values in the run's span than items: each item is looked up instead.
      for (std::uint64_t k = 0; k < n; ++k) {
        const std::int64_t v = f + static_cast<std::int64_t>(k) * d;
        if (std::binary_search(lo, hi, v)) matches_.push_back(Match{start + k, v});
      }
      return;
    }
    // The values ascend along the run when d > 0 and descend when d < 0.
    const auto add = [&](std::int64_t v) {
      const __int128 r = static_cast<__int128>(v) - f;
      if (r % d == 0) matches_.push_back(Match{start + static_cast<std::uint64_t>(r / d), v});
    };
    if (d > 0) {
      for (auto it = lo; it != hi; ++it) add(*it);
    } else {
      for (auto it = hi; it != lo;) add(*--it);
    }
  }

  std::span<const std::int64_t> wanted_;
  bool bounded_;
  typename Tree::Walker walker_;
  Bytes bytes_;
  C cursor_{};
  bool reading_ = false;
  std::uint64_t pos_ = 0;  // position of the next run's first item
  std::vector<Match> matches_;  // of the run just read, ascending
  std::size_t next_match_ = 0;
  // A run of equal wanted values.
  std::uint64_t repeat_pos_ = 0;
  std::uint64_t repeat_end_ = 0;
  std::int64_t repeat_value_ = 0;
};

}  // namespace strata
