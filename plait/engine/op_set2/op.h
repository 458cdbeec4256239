#pragma once
// Op: one row of the op set, decoded. Its key text, mark name and value bytes may view the
// column storage: they are valid while the op set is unchanged.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "plait/engine/clock.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/key_ref.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "plait/engine/op_set2/succ_insert.h"

namespace plait::op_set2 {

struct Columns;

struct Op {
  std::uint64_t pos = 0;  // row
  OpId id;
  ObjId obj;
  KeyRef key = std::string_view();
  bool insert = false;
  Action action = Action::Set;
  ScalarValue value;
  std::optional<std::string_view> mark_name;
  bool expand = false;
  std::vector<SuccEntry> succ;  // in op-id order
  bool conflict = false;

  // The element a sequence row belongs to: its own id when it inserts, else its key.
  ElemId elem() const { return insert ? ElemId{id} : key.elem(); }
  bool is_counter() const { return value.is(ScalarKind::Counter); }

  // Visible at the clock (now, without one): covered by the clock, not an increment, and no
  // covered successor other than an increment. A counter's value becomes its total at the
  // clock.
  bool scope_to_clock(const Clock* clock);
  // The same judgement without touching the value.
  bool visible_at(const Clock* clock) const;

  // The update that makes id (with its amount when an increment) a successor of this op,
  // in op-id order among the successors it has; cols are the columns the op was read from.
  SuccInsert succ_insert(const Columns& cols, IdOrder order, OpId id, std::optional<std::int64_t> inc) const;
  // As succ_insert, given the successor entries of every row before this one.
  SuccInsert succ_insert_after(std::uint64_t entries_before, IdOrder order, OpId id,
                               std::optional<std::int64_t> inc) const;
};

}  // namespace plait::op_set2
