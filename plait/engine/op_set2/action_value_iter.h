#pragma once
// ActionValueIter: the action and value of each row with its position, from action,
// value_meta and value alone; what a walk needs to judge rows without decoding whole ops.

#include <cstdint>
#include <optional>

#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "plait/engine/op_set2/value_iter.h"

namespace plait::op_set2 {

struct ActionValue {
  Action action = Action::Set;
  ScalarValue value;
  std::uint64_t pos = 0;  // the row read
};

class ActionValueIter {
 public:
  ActionValueIter() = default;
  // Rows [start, end), clamped to the row count.
  ActionValueIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  // The next row's action and value; nothing at the end, or when either is null or unreadable
  // (the row is passed all the same).
  std::optional<ActionValue> next();
  // Skips n rows and their value bytes without decoding them, then reads one.
  std::optional<ActionValue> nth(std::uint64_t n);
  // Re-targets at rows [start, end) and reads the row at start; a start behind pos() is a
  // broken invariant.
  std::optional<ActionValue> shift_next(std::uint64_t start, std::uint64_t end);
  std::uint64_t pos() const { return action_.pos; }

 private:
  std::optional<ActionValue> pair(std::optional<ActionColumn::Item> action,
                                  std::optional<ScalarValue> value) const;
  ActionColumn::Iter action_;
  ValueIter value_;
};

}  // namespace plait::op_set2
