/*
 * Decides from one decoded row and its successors whether the op shows at a clock, what a counter
 * adds up to there, and which SuccInsert records a new successor. With no clock, every id counts
 * as covered.
 */
#include "plait/engine/op_set2/op.h"

#include "plait/engine/op_set2/columns.h"

namespace plait::op_set2 {

namespace {
bool covered(const Clock* clock, const OpId& id) { return !clock || clock->covers(id); }
}  // namespace

bool Op::visible_at(const Clock* clock) const {
  if (action == Action::Increment) return false;
  if (!covered(clock, id)) return false;
  for (const auto& s : succ)
    if (!s.inc && covered(clock, s.id)) return false;
  return true;
}

void Op::fix_counter(const Clock* clock) {
  if (!is_counter()) return;
  std::int64_t total = value.as_int();
  // The sum runs on unsigned values, where overflow wraps; on signed ones it would be undefined.
  for (const auto& s : succ)
    if (s.inc && covered(clock, s.id))
      total = static_cast<std::int64_t>(static_cast<std::uint64_t>(total) + static_cast<std::uint64_t>(*s.inc));
  value = ScalarValue::counter(total);
}

SuccInsert Op::succ_insert(const Columns& cols, IdOrder order, OpId new_id, std::optional<std::int64_t> inc) const {
  return succ_insert_after(cols.succ_count.acc_before(pos), order, new_id, inc);
}

SuccInsert Op::succ_insert_after(std::uint64_t entries_before, IdOrder order, OpId new_id,
                                 std::optional<std::int64_t> inc) const {
  std::uint64_t before = 0;
  // Entries with a smaller id come first: 10 entries in earlier rows and 1 smaller id here put the
  // new one at 11.
  for (const auto& s : succ) before += order.less(s.id, new_id) ? 1 : 0;
  // Only a counter takes an increment's amount; any other value it overwrites like a put.
  return SuccInsert{is_counter() ? inc : std::nullopt, new_id, pos, succ.size(), entries_before + before};
}

}  // namespace plait::op_set2
