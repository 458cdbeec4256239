// Forking a document whole or at given heads, and merging another document's changes.
#include <algorithm>
#include <set>

#include "plait/engine/storage/trace.h"
#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/plait.h"
#include "strata/check.h"

namespace plait {

Plait Plait::fork() const {
  Plait copy(*this);
  copy.set_actor(ActorId::random());
  return copy;
}

strata::expected<Plait, PlaitError> Plait::fork_at(std::span<const ChangeHash> heads) const {
  std::set<ChangeHash> seen(heads.begin(), heads.end());
  std::vector<ChangeHash> stack(heads.begin(), heads.end());
  std::vector<ChangeHash> order;
  while (!stack.empty()) {
    const ChangeHash h = stack.back();
    stack.pop_back();
    if (!change_graph_.has_change(h)) return strata::unexpected(PlaitError::invalid_hash(h));
    for (const auto& parent : change_graph_.parents_of_hash(h)) {
      if (seen.insert(parent).second) stack.push_back(parent);
    }
    order.push_back(h);
  }
  // The copy keeps the text encoding of its source.
  Plait copy(text_encoding());
  std::reverse(order.begin(), order.end());
  auto changes = changes_for_hashes(order);
  if (!changes) return strata::unexpected(changes.error());
  auto quiet = patches::PatchLog::inactive();
  if (auto applied = copy.apply_changes_log_patches(std::move(*changes), quiet); !applied) {
    return strata::unexpected(applied.error());
  }
  return copy;
}

std::vector<change::Change> Plait::get_changes_added(const Plait& other) const {
  std::vector<ChangeHash> stack = other.get_heads();
  if (storage::tracing()) storage::trace("finding changes to merge", "their_heads: " + hash_list(stack));
  std::set<ChangeHash> seen;
  std::vector<ChangeHash> order;
  while (!stack.empty()) {
    const ChangeHash h = stack.back();
    stack.pop_back();
    if (seen.contains(h) || has_change(h)) continue;
    seen.insert(h);
    order.push_back(h);
    for (const auto& parent : other.change_graph_.parents_of_hash(h)) stack.push_back(parent);
  }
  std::reverse(order.begin(), order.end());
  auto changes = other.changes_for_hashes(order);
  STRATA_CHECK(changes.has_value(), "a document's own changes do not rebuild");
  return std::move(*changes);
}

strata::expected<std::vector<ChangeHash>, PlaitError> Plait::merge(const Plait& other) {
  auto quiet = patches::PatchLog::inactive();
  return merge_and_log_patches(other, quiet);
}

strata::expected<std::vector<ChangeHash>, PlaitError> Plait::merge_and_log_patches(const Plait& other,
                                                                                   patches::PatchLog& log) {
  auto changes = get_changes_added(other);
  if (storage::tracing()) {
    std::vector<ChangeHash> hashes;
    for (const auto& c : changes) hashes.push_back(c.hash());
    storage::trace("merging new changes", "changes: " + hash_list(hashes));
  }
  if (auto applied = apply_changes_log_patches(std::move(changes), log); !applied) {
    return strata::unexpected(applied.error());
  }
  return get_heads();
}

strata::expected<std::vector<change::Change>, PlaitError> Plait::changes_for_hashes(
    std::span<const ChangeHash> hashes) const {
  if (hashes.empty()) return std::vector<change::Change>{};
  auto metas = change_graph_.change_meta_by_hashes(hashes);
  if (!metas) return strata::unexpected(PlaitError::change_graph(metas.error().hash));
  auto changes = op_set2::collect_changes(op_set_, change_graph_, std::move(metas->metas), metas->num_deps);
  if (!changes) return strata::unexpected(PlaitError::fail());
  return std::move(*changes);
}

}  // namespace plait
