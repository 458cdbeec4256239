#pragma once
// Whether a stretch of a column is one run of nulls (or of false flags): a long walk then
// need not read the column row by row.

#include <cstdint>
#include <type_traits>

#include "plait/engine/op_set2/columns.h"

namespace plait::op_set2 {

// Rows [start, end) of the column are all there and all null (false for a flag column).
template <class Column>
bool one_empty_run(const Column& column, std::uint64_t start, std::uint64_t end) {
  if (start >= end) return true;
  auto it = column.iter_range(start, end);
  const auto run = it.next_run();
  if (!run || run->count != end - start) return false;
  if constexpr (std::is_same_v<Column, BoolColumn>) return !run->value.value_or(false);
  else return !run->value.has_value();
}

// Walks shorter than this read few rows of any column: not worth the look.
inline constexpr std::uint64_t kLongWalk = 256;

}  // namespace plait::op_set2
