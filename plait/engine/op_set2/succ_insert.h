#pragma once
// SuccInsert: one successor update: the superseding op becomes entry succ_pos of row pos.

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
};

}  // namespace plait::op_set2
