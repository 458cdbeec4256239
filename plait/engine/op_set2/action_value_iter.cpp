/*
 * Walks two cursors, one over actions and one over values, in step across the same rows. Each read
 * moves both before pair looks at either result, so a row that yields nothing still leaves them
 * aligned for the next call.
 */
#include "plait/engine/op_set2/action_value_iter.h"

#include <algorithm>

namespace plait::op_set2 {

ActionValueIter::ActionValueIter(const Columns& cols, std::uint64_t start, std::uint64_t end) {
  const auto [s, e] = cols.clamp(start, end);
  action_ = cols.action.iter_range(s, e);
  value_ = ValueIter(cols, s, e);
}

std::optional<ActionValue> ActionValueIter::pair(std::optional<ActionColumn::Item> action,
                                                 std::optional<ScalarValue> value) const {
  // The outer optional is empty when the rows have run out, the inner one when the row's action is
  // null. Past this test a row was read, so the subtraction below cannot wrap.
  if (!action || !*action || !value) return std::nullopt;
  // The action cursor stands past the row just read (at its end when it ran out).
  const std::uint64_t row = std::min(action_.pos, action_.max) - 1;
  return ActionValue{**action, std::move(*value), row};
}

std::optional<ActionValue> ActionValueIter::next() {
  auto action = action_.next();
  auto value = value_.next();
  return pair(action, std::move(value));
}

std::optional<ActionValue> ActionValueIter::nth(std::uint64_t n) {
  auto action = action_.nth(n);
  auto value = value_.nth(n);
  return pair(action, std::move(value));
}

std::optional<ActionValue> ActionValueIter::shift_next(std::uint64_t start, std::uint64_t end) {
  auto action = action_.shift_next(start, end);
  auto value = value_.shift_next(start, end);
  return pair(action, std::move(value));
}

}  // namespace plait::op_set2
