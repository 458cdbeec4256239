/*
 * Steps two cursors over the same rows: vis_ answers how far to go to the next visible row and
 * ops_ decodes the op there, after which increments are dropped and the op is scoped to the clock.
 */
#include "plait/engine/iter/visible_op_iter.h"

namespace plait::iter {

VisibleOpIter::VisibleOpIter(const op_set2::Columns& cols, std::uint64_t start,
                             std::uint64_t end, std::optional<Clock> clock)
    : ops_(cols, start, end), clock_(std::move(clock)) {
  // The range comes from ops_, already clamped, so both cursors start on the same row.
  vis_ = op_set2::VisIter(cols, clock_ ? &*clock_ : nullptr, ops_.pos(), ops_.end());
}

std::optional<op_set2::Op> VisibleOpIter::next() {
  while (auto op = ops_.nth(vis_.next())) {
    if (op->action == op_set2::Action::Increment) continue;
    if (op->scope_to_clock(clock_ ? &*clock_ : nullptr)) return op;
  }
  return std::nullopt;
}

std::string VisibleOpIter::debug() const {
  std::string clock = "None";
  if (clock_) {
    clock = "Some(Clock([";
    for (std::size_t i = 0; i < clock_->size(); ++i)
      clock += (i ? ", " : "") + std::to_string(clock_->get(i));
    clock += "]))";
  }
  return "VisibleOpIter { clock: " + clock + ", iter: OpIter { pos: " + std::to_string(ops_.pos()) +
         ", end: " + std::to_string(ops_.end()) + " } }";
}

}  // namespace plait::iter
