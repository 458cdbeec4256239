#pragma once
// ObjIdIter: the object of each row, from the object columns alone. Both columns null, or a
// counter of 0, is the root; exactly one null (or a counter beyond 32 bits) reads as nothing,
// as does the end of the range.

#include <cstdint>
#include <optional>
#include <utility>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/columns.h"

namespace plait::op_set2 {

class ObjIdIter {
 public:
  ObjIdIter() = default;
  // Rows [start, end), clamped to the row count.
  ObjIdIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  std::optional<ObjId> next();
  // Skips n rows without decoding them, then reads one (nth(0) is next()).
  std::optional<ObjId> nth(std::uint64_t n);
  std::uint64_t pos() const { return ctr_.pos; }
  // The rows [start, end) of one object, from the current row on, with both cursors left at
  // start; an object without rows gives the empty range where its rows would go.
  std::pair<std::uint64_t, std::uint64_t> seek(const ObjId& obj);
  // The same search over rows [start, end) of the columns, moving no cursor. Rows are grouped
  // by object, sorted by counter then by the order's rank of the actor, the root (null in both
  // columns) first.
  static std::pair<std::uint64_t, std::uint64_t> rows_of(const Columns& cols, const ObjId& obj,
                                                         std::uint64_t start, std::uint64_t end,
                                                         const IdOrder& order = IdOrder::by_index());

 private:
  static std::optional<ObjId> pair(const std::optional<ActorColumn::Item>& actor,
                                   const std::optional<U64Column::Item>& ctr);
  const Columns* cols_ = nullptr;
  ActorColumn::Iter actor_;
  U64Column::Iter ctr_;
};

}  // namespace plait::op_set2
