#pragma once
// VisIter: over a range of rows, the number of invisible rows before each visible one, so a
// reader hands the counts to OpIter::nth and decodes visible rows only. Now it reads the
// visible index column run by run; at a clock it decides each row from its id, action and
// successors (increments never hide a row; an overwrite the clock does not cover does not
// either).

#include <cstdint>
#include <memory>
#include <optional>

#include "plait/engine/clock.h"
#include "plait/engine/op_set2/columns.h"

namespace plait::op_set2 {

class VisIter {
 public:
  // Nothing: next() gives 0, shift_next() nothing.
  VisIter();
  // Rows [start, end) clamped to the row count; at the clock when one is given.
  VisIter(const Columns& cols, const Clock* clock, std::uint64_t start, std::uint64_t end);
  // Over the runs of any boolean column: a row is visible where its value is true.
  static VisIter over_runs(BoolColumn::Iter runs);
  ~VisIter();
  VisIter(VisIter&&) noexcept;
  VisIter& operator=(VisIter&&) noexcept;

  // Invisible rows before the next visible one, which is consumed; with none left, the rows
  // left (then 0).
  std::uint64_t next();
  // Moves to range start (never backwards) with range end as the new end: 0 when the row at
  // start is visible, else 1 + the invisible rows after it; nothing when no row is there.
  std::optional<std::uint64_t> shift_next(std::uint64_t start, std::uint64_t end);

 private:
  struct Scan;
  std::uint64_t pending_ = 0;
  BoolColumn::Iter visible_;
  std::unique_ptr<Scan> scan_;
};

}  // namespace plait::op_set2
