#pragma once
// VisibleOpIter: the ops of an OpIter that are visible at a clock (now, without one); never an
// increment, which only adds to a counter.

#include <optional>
#include <string>

#include "plait/engine/clock.h"
#include "plait/engine/op_set2/op_iter.h"

namespace plait::iter {

class VisibleOpIter {
 public:
  VisibleOpIter(op_set2::OpIter ops, std::optional<Clock> clock)
      : ops_(std::move(ops)), clock_(std::move(clock)) {}

  std::optional<op_set2::Op> next();
  // "VisibleOpIter { clock: .., iter: .. }": the clock's entries and the next row.
  std::string debug() const;

 private:
  op_set2::OpIter ops_;
  std::optional<Clock> clock_;
};

}  // namespace plait::iter
