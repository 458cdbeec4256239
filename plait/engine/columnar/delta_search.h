#pragma once
// Searches of a delta-encoded column (op id counters and other growing integers) that find the
// items equal to a value, or inside a value range, run by run without decoding every item.
// Both yield column positions in ascending order. They borrow the column: it must not change
// while a search lives.

#include <cstdint>
#include <optional>

#include "strata/column_data.h"
#include "strata/cursor.h"

namespace plait::columnar {

using DeltaColumn = strata::ColumnData<strata::DeltaCursor>;

// Shared run walk: each call hands out the next run of the scanned range with the value of its
// last item.
class DeltaRunWalk {
 public:
  struct DeltaRun {
    std::uint64_t first_pos;  // column position of the run's first item
    std::uint64_t count;
    std::optional<std::int64_t> step;  // absent for a null run
    std::int64_t last;                 // value of the run's last item (meaningless for nulls)
  };

  DeltaRunWalk(const DeltaColumn& column, std::uint64_t start, std::uint64_t end);
  std::optional<DeltaRun> next();

 private:
  strata::ColumnDataIter<strata::DeltaCursor> iter_;
};

// Positions whose item equals the target; an absent target finds the nulls.
class FindByValue {
 public:
  FindByValue(const DeltaColumn& column, std::optional<std::int64_t> target);
  // Only the items start..end (clamped to the column).
  FindByValue(const DeltaColumn& column, std::uint64_t start, std::uint64_t end,
              std::optional<std::int64_t> target);
  std::optional<std::uint64_t> next();

 private:
  DeltaRunWalk walk_;
  std::optional<std::int64_t> target_;
  std::uint64_t match_start_ = 0;
  std::uint64_t match_end_ = 0;
};

// Positions whose value lies in [low, high); nulls never match.
class FindByRange {
 public:
  FindByRange(const DeltaColumn& column, std::int64_t low, std::int64_t high);
  FindByRange(const DeltaColumn& column, std::uint64_t start, std::uint64_t end,
              std::int64_t low, std::int64_t high);
  std::optional<std::uint64_t> next();

 private:
  DeltaRunWalk walk_;
  std::int64_t low_;
  std::int64_t high_;
  std::uint64_t match_start_ = 0;
  std::uint64_t match_end_ = 0;
};

}  // namespace plait::columnar
