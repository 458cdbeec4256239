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
  remove_row(*found);
}

void OpSet::remove_succ(const OpId& pred, const OpId& succ) {
  const auto found = find_op_id(pred);
  STRATA_CHECK(found.has_value(), "removing a successor of an op the op set does not hold");
  remove_succ_at(*found, succ);
}

void OpSet::remove_ops(std::span<const OpId> rows, std::span<const std::pair<OpId, OpId>> succs,
                       std::span<const std::pair<OpId, std::uint64_t>> runs) {
  std::vector<OpId> ids(rows.begin(), rows.end());
  ids.reserve(rows.size() + succs.size() + runs.size());
  for (const auto& [pred, succ] : succs) ids.push_back(pred);
  for (const auto& [first, n] : runs) ids.push_back(first);
  const auto found = find_op_ids(ids);
  for (const auto& at : found) STRATA_CHECK(at.has_value(), "removing an op the op set does not hold");
  // Successor entries first: they move no row, and they leave every row to go bare.
  for (std::size_t i = 0; i < succs.size(); ++i) remove_succ_at(*found[rows.size() + i], succs[i].second);
  // The stretches of rows to go, each [start, end).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> stretches;
  stretches.reserve(rows.size() + runs.size());
  for (std::size_t i = 0; i < rows.size(); ++i) stretches.emplace_back(*found[i], *found[i] + 1);
  // A run's elements keep their order, and a row put between two of them pushes the last one
  // on: when the last lies n - 1 rows after the first, the run holds those rows alone. Else
  // each element is looked for.
  std::vector<OpId> scattered;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const auto& [first, n] = runs[k];
    const std::uint64_t start = *found[rows.size() + succs.size() + k];
    const OpId last{static_cast<std::uint32_t>(first.counter + n - 1), first.actor};
    const std::uint64_t end = start + n;
    const auto actor = end <= len() ? cols_.id_actor.get(end - 1).value_or(std::nullopt) : std::nullopt;
    const auto ctr = end <= len() ? cols_.id_ctr.get(end - 1).value_or(std::nullopt) : std::nullopt;
    if (actor && ctr && OpId{static_cast<std::uint32_t>(*ctr), actor->value} == last) {
      stretches.emplace_back(start, end);
    } else {
      for (std::uint64_t i = 0; i < n; ++i)
        scattered.push_back(OpId{static_cast<std::uint32_t>(first.counter + i), first.actor});
    }
  }
  for (const auto& at : find_op_ids(scattered)) {
    STRATA_CHECK(at.has_value(), "removing an op the op set does not hold");
    stretches.emplace_back(*at, *at + 1);
  }
  // Then the rows from the last back, so that no removal moves a row still to go. An
  // element's other rows lie after its first, so it is bare when it goes. Neighbouring rows
  // (a pasted run, a typed word) go together, one splice per slab of each column.
  std::sort(stretches.begin(), stretches.end(), std::greater<>());
  for (std::size_t i = 0; i < stretches.size();) {
    std::uint64_t start = stretches[i].first;
    const std::uint64_t end = stretches[i].second;
    std::size_t j = i + 1;
    for (; j < stretches.size() && stretches[j].second >= start; ++j) {
      STRATA_CHECK(stretches[j].second == start, "removing one row twice");
      start = stretches[j].first;
    }
    if (end - start == 1) {
      remove_row(start);
    } else {
      remove_rows(start, end);
    }
    i = j;
  }
}

void OpSet::remove_rows(std::uint64_t start, std::uint64_t end) {
  drop_caret();
  const std::uint64_t n = end - start;
  STRATA_CHECK(cols_.succ_count.acc_before(end) == cols_.succ_count.acc_before(start),
               "an op removed before the ops that overwrote it");
  // Only the groups at either edge can keep rows: one begun before start, one going on past end.
  // A group that goes on past end keeps its first row, so it is a map key's.
  const RowRange first = key_group_rows(start);
  const RowRange last = key_group_rows(end - 1);
  const bool keeps_after = last.end > end && last.start >= start;
  STRATA_CHECK(!keeps_after || !cols_.insert.get(last.start).value_or(std::nullopt).value_or(false),
               "an element removed before the ops on it");

  std::vector<ObjId> made;
  auto action = cols_.action.iter_range(start, end);
  for (std::uint64_t row = start; row < end;) {
    const auto run = action.next_run();
    STRATA_CHECK(run.has_value() && run->count > 0, "an action for every row");
    if (run->value && is_make(*run->value))
      for (std::uint64_t k = 0; k < run->count; ++k) made.push_back(ObjId{read_op(row + k).id});
    row += run->count;
  }

  const std::uint64_t value_start = cols_.value_meta.acc_before(start);
  erase_range(cols_.value, value_start, cols_.value_meta.acc_before(end) - value_start);
  const auto erase = [&](auto&... cols) { (erase_range(cols, start, n), ...); };
  erase(cols_.id_actor, cols_.id_ctr, cols_.obj_actor, cols_.obj_ctr, cols_.key_actor, cols_.key_ctr, cols_.key_str,
        cols_.succ_count, cols_.insert, cols_.action, cols_.value_meta, cols_.mark_name, cols_.expand,
        cols_.index.text, cols_.index.top, cols_.index.visible);
  cols_.index.mark.remove_range(start, n);
  for (const ObjId& obj : made) obj_info_.erase(obj);
  if (first.start < start) update_top(first.start, std::max(start, first.end - std::min(first.end, n)));
  if (keeps_after) update_top(start, start + (last.end - end));
}

void OpSet::remove_row(std::uint64_t pos) {
  drop_caret();
  const Op op = read_op(pos);
  const RowRange group = key_group_rows(pos);
  STRATA_CHECK(!op.insert || group.end == pos + 1, "an element removed before the ops on it");
  STRATA_CHECK(op.succ.empty(), "an op removed before the ops that overwrote it");
  const auto meta = cols_.value_meta.get(pos).value_or(std::nullopt);

  if (meta && meta->length() > 0) erase_range(cols_.value, cols_.value_meta.acc_before(pos), meta->length());
  erase_at(pos, cols_.id_actor, cols_.id_ctr, cols_.obj_actor, cols_.obj_ctr, cols_.key_actor, cols_.key_ctr,
           cols_.key_str, cols_.succ_count, cols_.insert, cols_.action, cols_.value_meta, cols_.mark_name,
           cols_.expand, cols_.index.text, cols_.index.top, cols_.index.visible);
  cols_.index.mark.remove(pos);
  if (is_make(op.action)) obj_info_.erase(ObjId{op.id});
  // An element's first row took the whole element with it; any other row leaves its group
  // one row shorter.
  if (!op.insert) update_top(group.start, group.end - 1);
}

void OpSet::remove_succ_at(std::uint64_t pos, const OpId& succ) {
  drop_caret();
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
