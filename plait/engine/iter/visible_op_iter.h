#pragma once
// VisibleOpIter: the ops of a range of rows that are visible at a clock (now, without one);
// never an increment, which only adds to a counter. A counter carries the increments the clock
// covers. Hidden rows are passed by their visibility counts without being decoded.

#include <optional>
#include <string>

#include "plait/engine/clock.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/vis_iter.h"

namespace plait::iter {

class VisibleOpIter {
 public:
  // Rows [start, end) clamped to the row count; the columns must not change while the walk
  // lives.
  VisibleOpIter(const op_set2::Columns& cols, std::uint64_t start, std::uint64_t end,
                std::optional<Clock> clock);

  std::optional<op_set2::Op> next();
  // "VisibleOpIter { clock: .., iter: .. }": the clock's entries and the next row.
  std::string debug() const;

 private:
  op_set2::OpIter ops_;
  std::optional<Clock> clock_;
  op_set2::VisIter vis_;
};

}  // namespace plait::iter
