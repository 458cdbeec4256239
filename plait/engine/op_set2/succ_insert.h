#pragma once
// SuccInsert: one successor update: the superseding op becomes entry succ_pos of row pos. With
// rows > 1, each of the rows from pos on gains one: row pos + i the op counting on i from id;
// they must be rows without successors (count 0) and the update no increment.

#include <cstdint>
#include <optional>

#include "plait/engine/op_id.h"

namespace plait::op_set2 {

struct SuccInsert {
  std::optional<std::int64_t> inc;  // an increment's amount, and only on a counter's row
  OpId id;
  std::uint64_t pos = 0;
  std::uint64_t count = 0;     // the row's successor count before this run of updates
  std::uint64_t succ_pos = 0;  // keeps the row's successors in op-id order
  std::uint64_t rows = 1;
};

}  // namespace plait::op_set2
