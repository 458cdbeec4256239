#pragma once
// SuccIterIter: per row, the SuccCursors of its successor entries (copies of the shared
// successor cursors standing at the row's first entry), without collecting them.

#include <cstdint>
#include <optional>
#include <vector>

#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/op_set2/read_op_error.h"
#include "plait/engine/op_set2/succ_cursors.h"

namespace plait::op_set2 {

class SuccIterIter {
 public:
  SuccIterIter() = default;
  // Rows [start, end); the caller clamps them to the row count.
  SuccIterIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  // The next row's cursors; nothing when succ_count has ended or is null.
  std::optional<SuccCursors> next();
  // The next row's successors with their amounts, appended to out straight from the columns
  // (no cursor copies: the load walk's way); false when succ_count has ended or is null. An
  // entry that has ended, is null or holds a negative or oversized counter is an error.
  strata::expected<bool, ReadOpError> try_next_into(std::vector<SuccEntry>& out);
  // Skips n rows and their entries without reading them, then reads one.
  std::optional<SuccCursors> nth(std::uint64_t n);
  // Re-targets at rows [start, end) and reads the row at start; a start behind the current
  // row is a broken invariant.
  std::optional<SuccCursors> shift_next(std::uint64_t start, std::uint64_t end);
  // Skips n rows and their entries without reading them.
  void skip(std::uint64_t n);

 private:
  void skip_entries(std::uint64_t n);
  U64Column::Iter count_;
  ActorColumn::Iter actor_;
  DeltaColumn::Iter ctr_;
  I64Column::Iter incs_;
};

}  // namespace plait::op_set2
