// Undoing writes: removing a row and removing one successor entry, each leaving the index
// columns as if the write had never been made.

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/column_edit.h"
#include "plait/engine/op_set2/op_set.h"
#include "strata/check.h"

namespace plait::op_set2 {

RowRange OpSet::key_group_rows(std::uint64_t pos) const {
  const Op op = read_op(pos);
  const RowRange obj_rows = scope_to_obj(op.obj);
  if (!op.key.is_map()) return element_rows(obj_rows, pos);
  const auto [s, e] = cols_.key_str.seek_to_value(StrColumn::Item(op.key.key_str()), obj_rows.start, obj_rows.end);
  return {s, std::max(s, e)};
}

void OpSet::remove_op(const OpId& id) {
  const auto found = find_op_id(id);
  STRATA_CHECK(found.has_value(), "removing an op the op set does not hold");
  remove_row(*found, id);
}

void OpSet::remove_succ(const OpId& pred, const OpId& succ) {
  const auto found = find_op_id(pred);
  STRATA_CHECK(found.has_value(), "removing a successor of an op the op set does not hold");
  remove_succ_at(*found, succ);
}

void OpSet::remove_ops(std::span<const OpId> rows, std::span<const std::pair<OpId, OpId>> succs) {
  std::vector<OpId> ids(rows.begin(), rows.end());
  ids.reserve(rows.size() + succs.size());
  for (const auto& [pred, succ] : succs) ids.push_back(pred);
  const auto found = find_op_ids(ids);
  for (const auto& at : found) STRATA_CHECK(at.has_value(), "removing an op the op set does not hold");
  // Successor entries first: they move no row, and they leave every row to go bare.
  for (std::size_t i = 0; i < succs.size(); ++i) remove_succ_at(*found[rows.size() + i], succs[i].second);
  // Then the rows from the last back. An element's other rows lie after its first, so it is
  // bare when it goes.
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order.emplace_back(*found[i], i);
  std::sort(order.begin(), order.end(), std::greater<>());
  for (std::size_t i = 1; i < order.size(); ++i)
    STRATA_CHECK(order[i].first != order[i - 1].first, "removing one row twice");
  for (const auto& [pos, i] : order) remove_row(pos, rows[i]);
}

void OpSet::remove_row(std::uint64_t pos, const OpId& id) {
  caret_.reset();
  const Op op = read_op(pos);
  const RowRange group = key_group_rows(pos);
  STRATA_CHECK(!op.insert || group.end == pos + 1, "an element removed before the ops on it");
  STRATA_CHECK(op.succ.empty(), "an op removed before the ops that overwrote it");
  const auto meta = cols_.value_meta.get(pos).value_or(std::nullopt);

  // A value's bytes lie in one raw slab, so one splice takes them.
  if (meta && meta->length() > 0)
    cols_.value.splice(cols_.value_meta.acc_before(pos), meta->length(), std::vector<RawColumn::Item>{});
  erase_at(pos, cols_.id_actor, cols_.id_ctr, cols_.obj_actor, cols_.obj_ctr, cols_.key_actor, cols_.key_ctr,
           cols_.key_str, cols_.succ_count, cols_.insert, cols_.action, cols_.value_meta, cols_.mark_name,
           cols_.expand, cols_.index.text, cols_.index.top, cols_.index.visible);
  cols_.index.mark.remove(pos);
  if (is_make(op.action)) obj_info_.erase(ObjId{id});
  // An element's first row took the whole element with it; any other row leaves its group
  // one row shorter.
  if (!op.insert) update_top(group.start, group.end - 1);
}

void OpSet::remove_succ_at(std::uint64_t pos, const OpId& succ) {
  caret_.reset();
  const Op op = read_op(pos);
  const std::uint64_t first = cols_.succ_count.acc_before(pos);
  const auto at = std::find_if(op.succ.begin(), op.succ.end(), [&](const SuccEntry& s) { return s.id == succ; });
  STRATA_CHECK(at != op.succ.end(), "removing a successor the op does not have");
  const auto entry = static_cast<std::uint64_t>(at - op.succ.begin());

  erase_at(first + entry, cols_.succ_actor, cols_.succ_ctr, cols_.index.inc);
  replace(cols_.succ_count, pos, std::uint64_t{op.succ.size() - 1});
  // Visible again once no successor but increments is left, as the row was before succ came.
  bool visible = op.action != Action::Increment;
  for (std::size_t i = 0; i < op.succ.size(); ++i)
    if (i != entry && !op.succ[i].inc) visible = false;
  replace(cols_.index.visible, pos, visible);
  // A hidden row has no width; a visible one has it only when it wins, which update_top decides.
  if (!visible) replace(cols_.index.text, pos, U64Column::Item());
  const RowRange group = key_group_rows(pos);
  update_top(group.start, group.end);
}

}  // namespace plait::op_set2
