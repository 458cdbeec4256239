#pragma once
// IterObjIds: the objects of an op set's rows in row order, read run by run from the object
// columns, so a walk costs one step per run rather than per row. Each step is a stretch of
// rows of one object; an object whose rows cross a run boundary comes in several stretches.
// Columns that disagree (one null where the other is not, a counter beyond 32 bits, one
// column shorter than the other) end the walk.

#include <cstdint>
#include <optional>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/columns.h"

namespace plait::iter {

struct ObjStretch {
  ObjId obj;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // one past the stretch's last row
  friend bool operator==(const ObjStretch&, const ObjStretch&) = default;
};

class IterObjIds {
 public:
  // Nothing to walk.
  IterObjIds() = default;
  // Every row of the columns, which must not change while the walk lives.
  explicit IterObjIds(const op_set2::Columns& cols);

  std::optional<ObjStretch> next();

 private:
  op_set2::ActorColumn::Iter actor_;
  op_set2::U64Column::Iter ctr_;
  std::optional<strata::Run<strata::ActorIdx>> actor_run_;
  std::optional<strata::Run<std::uint64_t>> ctr_run_;
  std::uint64_t pos_ = 0;
  bool done_ = true;
};

}  // namespace plait::iter
