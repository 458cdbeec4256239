#pragma once
// TopOpIter: the winning op of each key or element of an object at a clock (now, without
// one): the visible op with the greatest id, conflicted when the key had more than one.
// A counter carries the increments the clock covers. Marks come through as ops of their own.

#include <optional>
#include <string>

#include "plait/engine/iter/visible_op_iter.h"

namespace plait::iter {

class TopOpIter {
 public:
  explicit TopOpIter(VisibleOpIter ops) : ops_(std::move(ops)) { last_op_ = ops_.next(); }

  std::optional<op_set2::Op> next();
  // Skips n winners; answers how many of them were not there.
  std::size_t skip(std::size_t n);
  // "TopOpIter { iter: .., last_op: .. }" with the held op's id.
  std::string debug() const;

 private:
  VisibleOpIter ops_;
  std::optional<op_set2::Op> last_op_;
};

}  // namespace plait::iter
