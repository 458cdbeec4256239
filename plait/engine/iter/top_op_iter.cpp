/*
 * Folds each run of neighbouring ops that share a key into its last op, reading one op ahead: the
 * op that ends a run is parked in last_op_ and opens the next call's run.
 */
#include "plait/engine/iter/top_op_iter.h"

namespace plait::iter {

namespace {

bool same_key(const op_set2::Op& a, const op_set2::Op& b) {
  // elem() is read only when neither key is a map key.
  if (a.key.is_map() || b.key.is_map())
    return a.key.is_map() && b.key.is_map() && a.key.key_str() == b.key.key_str();
  return a.elem() == b.elem();
}

}  // namespace

std::optional<op_set2::Op> TopOpIter::next() {
  if (!last_op_) return std::nullopt;
  op_set2::Op held = std::move(*last_op_);
  // Cleared first, so a lone op reports no conflict even if it arrived flagged.
  held.conflict = false;
  last_op_.reset();
  while (auto op = ops_.next()) {
    if (!same_key(held, *op)) {
      last_op_ = std::move(op);
      break;
    }
    held = std::move(*op);
    held.conflict = true;
  }
  return held;
}

std::size_t TopOpIter::skip(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!next()) return n - i;
  return 0;
}

std::string TopOpIter::debug() const {
  std::string out = "TopOpIter { iter: " + ops_.debug() + ", last_op: ";
  if (last_op_)
    out += "Some(OpId(" + std::to_string(last_op_->id.counter) + ", " +
           std::to_string(last_op_->id.actor) + "))";
  else
    out += "None";
  return out + " }";
}

}  // namespace plait::iter
