#include "plait/engine/op_set2/change/existing_rows.h"

#include <algorithm>
#include <variant>

#include "plait/engine/op_set2/tx_run.h"

namespace plait::op_set2 {

ExistingRows::ExistingRows(const OpSet& os, std::span<const ChangeOp> ops) : os_(os) {
  for (const ChangeOp& op : ops) {
    // A run makes the ids of all its characters.
    const auto last = static_cast<std::uint32_t>(op.id.counter + (op.run ? op.run->size() - 1 : 0));
    if (!made_.empty() && made_.back().actor == op.id.actor && std::uint64_t{made_.back().last} + 1 == op.id.counter) {
      made_.back().last = last;
    } else {
      made_.push_back(Made{op.id.actor, op.id.counter, last});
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
    // A deletion names its element as its predecessor too.
    for (const OpId& p : op.pred)
      if (!(p == e->id)) ids.push_back(p);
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
  std::vector<std::uint64_t> wanted;
  for (const OpId& id : ids)
    if (!made_by_batch(id)) wanted.push_back(packed_id(id));
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::erase_if(wanted, [&](std::uint64_t k) {
    return std::binary_search(ids_.begin(), ids_.end(), k) || more_.contains(k);
  });
  if (wanted.empty()) return;
  std::vector<OpId> find;
  find.reserve(wanted.size());
  for (std::uint64_t k : wanted) find.push_back(OpId{static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(k >> 32)});
  const auto found = os_.find_op_ids(find);
  if (ids_.empty()) {
    ids_ = std::move(wanted);
    rows_ = found;
    return;
  }
  // Later ids (a merge's few) go beside the sorted lists rather than into them, which would
  // cost a copy of both per merge.
  more_.reserve(more_.size() + wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) more_.emplace(wanted[i], found[i]);
}

std::optional<std::uint64_t> ExistingRows::row(const OpId& id) const {
  if (made_by_batch(id)) return std::nullopt;
  const std::uint64_t k = packed_id(id);
  const auto it = std::lower_bound(ids_.begin(), ids_.end(), k);
  if (it != ids_.end() && *it == k) return rows_[static_cast<std::size_t>(it - ids_.begin())];
  if (const auto more = more_.find(k); more != more_.end()) return more->second;
  return os_.find_op_id(id);
}

}  // namespace plait::op_set2
