#pragma once
// DiffSkipper: merges the visibility of an object's rows in one or two views into steps of
// (tag, skip): skip the next `skip` rows, which no view shows, and take the row after them,
// visible where the tag says. One view gives After for every visible row; two views tell
// rows visible in both, only after, or only before. The reader hands every skip to its op
// iterator's nth and stops when that finds no row, so rows no view shows are never decoded.
//
// PastSkipper merges two boolean run streams (a row is shown where a run's value is true)
// the same way, always as two views.

#include <cstdint>
#include <optional>

#include "plait/engine/iter/view_clocks.h"
#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/vis_iter.h"

namespace plait::iter {

struct SkipStep {
  VisTag tag = VisTag::Both;
  std::uint64_t skip = 0;
  friend bool operator==(const SkipStep&, const SkipStep&) = default;
};

class DiffSkipper {
 public:
  // Empty: every step is (Both, 0).
  DiffSkipper() = default;
  // Rows [start, end) clamped to the row count, at the clocks of the views.
  DiffSkipper(const op_set2::Columns& cols, const ViewClocks& clocks, std::uint64_t start,
              std::uint64_t end);
  // Two given streams compared, before then after.
  DiffSkipper(op_set2::VisIter before, op_set2::VisIter after);

  SkipStep next();
  // Moves both streams to [start, end) (never backwards) and gives the step to the first row
  // shown there; nothing when the range holds no row.
  std::optional<SkipStep> shift_next(std::uint64_t start, std::uint64_t end);

 private:
  enum class Mode : std::uint8_t { Level = 0, BeforePending = 1, AfterPending = 2, Single = 3 };
  // Orders the next shown rows of the streams, b and c rows ahead, and keeps the farther one's
  // remainder pending.
  SkipStep merge(std::uint64_t b, std::uint64_t c);

  Mode mode_ = Mode::Level;
  std::uint64_t pending_ = 0;
  op_set2::VisIter before_;
  op_set2::VisIter after_;  // the only stream in one view
};

class PastSkipper {
 public:
  PastSkipper() = default;
  PastSkipper(op_set2::BoolColumn::Iter before, op_set2::BoolColumn::Iter after)
      : inner_(op_set2::VisIter::over_runs(std::move(before)),
               op_set2::VisIter::over_runs(std::move(after))) {}

  SkipStep next() { return inner_.next(); }
  std::optional<SkipStep> shift_next(std::uint64_t start, std::uint64_t end) {
    return inner_.shift_next(start, end);
  }

 private:
  DiffSkipper inner_;
};

}  // namespace plait::iter
