#include "plait/engine/op_set2/change/existing_rows.h"

#include <algorithm>
#include <variant>

namespace plait::op_set2 {

ExistingRows::ExistingRows(const OpSet& os, std::span<const ChangeOp> ops) : os_(os) {
  for (const ChangeOp& op : ops) {
    if (!made_.empty() && made_.back().actor == op.id.actor && std::uint64_t{made_.back().last} + 1 == op.id.counter) {
      made_.back().last = op.id.counter;
    } else {
      made_.push_back(Made{op.id.actor, op.id.counter, op.id.counter});
    }
  }
  const auto before = [](const Made& a, const Made& b) {
    return a.actor != b.actor ? a.actor < b.actor : a.first < b.first;
  };
  if (!std::is_sorted(made_.begin(), made_.end(), before)) std::sort(made_.begin(), made_.end(), before);
  // A map op's predecessors are read where its key's rows are walked: they are found only
  // when a merge asks for them.
  std::vector<OpId> ids;
  for (const ChangeOp& op : ops) {
    const auto* e = std::get_if<ElemId>(&op.key);
    if (!e) continue;
    if (!e->is_head()) ids.push_back(e->id);
    ids.insert(ids.end(), op.pred.begin(), op.pred.end());
  }
  add(ids);
}

bool ExistingRows::made_by_batch(const OpId& id) const {
  const auto after = std::partition_point(made_.begin(), made_.end(), [&](const Made& m) {
    return m.actor != id.actor ? m.actor < id.actor : m.first <= id.counter;
  });
  if (after == made_.begin()) return false;
  const Made& m = *std::prev(after);
  return m.actor == id.actor && id.counter <= m.last;
}

void ExistingRows::add(std::span<const OpId> ids) {
  std::vector<OpId> wanted;
  for (const OpId& id : ids)
    if (!made_by_batch(id) && !rows_.contains(id)) wanted.push_back(id);
  const auto key = [](const OpId& id) { return (std::uint64_t{id.actor} << 32) | id.counter; };
  std::sort(wanted.begin(), wanted.end(), [&](const OpId& a, const OpId& b) { return key(a) < key(b); });
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return;
  const auto rows = os_.find_op_ids(wanted);
  rows_.reserve(rows_.size() + wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) rows_.emplace(wanted[i], rows[i]);
}

std::optional<std::uint64_t> ExistingRows::row(const OpId& id) const {
  if (made_by_batch(id)) return std::nullopt;
  const auto it = rows_.find(id);
  if (it != rows_.end()) return it->second;
  return os_.find_op_id(id);
}

}  // namespace plait::op_set2
