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

  // A counter's value becomes its total at the clock (now, without one): its start plus every
  // increment the clock covers. Any other op is left alone.
  void fix_counter(const Clock* clock);
  // Visible at the clock: covered by it, not an increment, and no covered successor other
  // than an increment (which only a counter's successors can be).
  bool visible_at(const Clock* clock) const;
  // fix_counter, then visible_at.
  bool scope_to_clock(const Clock* clock) {
    fix_counter(clock);
    return visible_at(clock);
  }

  // The update that makes id a successor of this op, in op-id order among the successors it
  // has; cols are the columns the op was read from. An increment's amount is kept only when
  // this op holds a counter: an increment hides any other value, as an overwrite does.
  SuccInsert succ_insert(const Columns& cols, IdOrder order, OpId id, std::optional<std::int64_t> inc) const;
  // As succ_insert, given the successor entries of every row before this one.
  SuccInsert succ_insert_after(std::uint64_t entries_before, IdOrder order, OpId id,
                               std::optional<std::int64_t> inc) const;
};

}  // namespace plait::op_set2
