#include "plait/engine/iter/visible_op_iter.h"

namespace plait::iter {

std::optional<op_set2::Op> VisibleOpIter::next() {
  while (auto op = ops_.next()) {
    if (op->action == op_set2::Action::Increment) continue;
    if (op->scope_to_clock(clock_ ? &*clock_ : nullptr)) return op;
  }
  return std::nullopt;
}

}  // namespace plait::iter
