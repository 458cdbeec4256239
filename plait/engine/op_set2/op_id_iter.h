#pragma once
// OpIdIter: the op ids of a range of rows, from the id columns alone. A row whose pair is no
// op id reads as nothing, as does the end of the range.

#include <cstdint>
#include <optional>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/columns.h"

namespace plait::op_set2 {

class OpIdIter {
 public:
  OpIdIter() = default;
  // Rows [start, end), clamped to the row count.
  OpIdIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  std::optional<OpId> next();
  // Skips n rows without decoding them, then reads one (nth(0) is next()).
  std::optional<OpId> nth(std::uint64_t n);
  // Re-targets at rows [start, end) and reads the row at start; a start behind pos() is a
  // broken invariant.
  std::optional<OpId> shift_next(std::uint64_t start, std::uint64_t end);
  std::uint64_t pos() const { return ctr_.pos; }

 private:
  static std::optional<OpId> pair(const std::optional<ActorColumn::Item>& actor,
                                  const std::optional<DeltaColumn::Item>& ctr);
  ActorColumn::Iter actor_;
  DeltaColumn::Iter ctr_;
};

}  // namespace plait::op_set2
