// Forking a document whole or at given heads, and merging another document's changes.
#include <algorithm>
#include <limits>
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

namespace {

// The graph's nodes the flags mark, in the graph's order.
std::vector<ChangeHash> marked_hashes(const ChangeGraph& graph, const std::vector<bool>& marked) {
  std::vector<ChangeHash> out;
  for (NodeIdx n = 0; n < graph.len(); ++n)
    if (marked[n]) out.push_back(graph.hash(n));
  return out;
}

}  // namespace

strata::expected<Plait, PlaitError> Plait::fork_at(std::span<const ChangeHash> heads) const {
  for (const auto& h : heads)
    if (!change_graph_.has_change(h)) return strata::unexpected(PlaitError::invalid_hash(h));
  const std::vector<bool> kept = change_graph_.ancestry(heads);
  if (auto copy = fork_keeping(kept)) return std::move(*copy);
  return fork_at_replaying(heads);
}

strata::expected<Plait, PlaitError> Plait::fork_at_replaying(std::span<const ChangeHash> heads) const {
  for (const auto& h : heads)
    if (!change_graph_.has_change(h)) return strata::unexpected(PlaitError::invalid_hash(h));
  // The copy keeps the text encoding of its source.
  Plait copy(text_encoding());
  auto changes = changes_for_hashes(marked_hashes(change_graph_, change_graph_.ancestry(heads)));
  if (!changes) return strata::unexpected(changes.error());
  auto quiet = patches::PatchLog::inactive();
  if (auto applied = copy.apply_changes_log_patches(std::move(*changes), quiet); !applied) {
    return strata::unexpected(applied.error());
  }
  return copy;
}

std::optional<Plait> Plait::fork_keeping(const std::vector<bool>& kept) const {
  const std::size_t actors = op_set_.actors().size();
  // Per actor: its kept changes, the highest seq among them, and the op counters they cover.
  std::vector<std::uint64_t> count(actors, 0), last_seq(actors, 0);
  std::vector<std::uint32_t> covered(actors, 0);
  std::uint64_t max_op = 0;
  for (NodeIdx n = 0; n < change_graph_.len(); ++n) {
    if (!kept[n]) continue;
    const std::uint32_t a = change_graph_.actor(n);
    ++count[a];
    last_seq[a] = std::max<std::uint64_t>(last_seq[a], change_graph_.seq(n));
    covered[a] = std::max(covered[a], change_graph_.max_op(n));
    if (change_graph_.num_ops(n) > 0) max_op = std::max<std::uint64_t>(max_op, change_graph_.max_op(n));
  }
  for (std::size_t a = 0; a < actors; ++a)
    if (count[a] != last_seq[a]) return std::nullopt;
  // The ops taken out begin at the lowest counter of a change left out (or of an open
  // transaction's ops, past every change's).
  std::uint64_t from = max_op_ + 1;
  for (NodeIdx n = 0; n < change_graph_.len(); ++n) {
    const std::uint64_t ops = change_graph_.num_ops(n);
    if (kept[n] || ops == 0) continue;
    const std::uint64_t start = change_graph_.max_op(n) - ops + 1;
    if (start <= covered[change_graph_.actor(n)]) return std::nullopt;
    from = std::min(from, start);
  }

  Plait copy(text_encoding());
  copy.op_set_ = op_set_;
  if (from <= std::numeric_limits<std::uint32_t>::max())
    copy.op_set_.remove_uncovered(Clock::from_entries(covered), static_cast<std::uint32_t>(from));
  // Writers left without changes leave the table, the highest index first so that the
  // indexes still to go stay as they are.
  std::vector<std::uint32_t> renumbered(actors, 0);
  std::uint32_t next = 0;
  for (std::size_t a = 0; a < actors; ++a)
    if (count[a] > 0) renumbered[a] = next++;
  for (std::size_t a = actors; a-- > 0;)
    if (count[a] == 0) copy.op_set_.remove_actor(a);
  copy.change_graph_ = change_graph_.subgraph(kept, renumbered, next);
  for (const ChangeHash& h : copy.change_graph_.heads()) copy.heads_.insert(h);
  copy.max_op_ = max_op;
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
  // The newest large change and the small ones recorded lately are handed out as recorded; the
  // others are rebuilt in one pass. A rebuild walks the ops of every object the changes touch,
  // so one word typed into a long text cost what the whole text does.
  std::vector<std::optional<change::Change>> recorded(hashes.size());
  std::vector<ChangeHash> rest;
  const bool held = newest_change_ && has_change(newest_change_->hash());
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    if (held && hashes[i] == newest_change_->hash()) {
      recorded[i] = change::Change::from_verified(*newest_change_);
      continue;
    }
    const auto node = change_graph_.node_for_hash(hashes[i]);
    const auto chunk = node ? recent_bytes_.find(*node, hashes[i]) : std::nullopt;
    if (chunk) {
      if (auto parsed = change::Change::try_from(*chunk)) {
        recorded[i] = std::move(*parsed);
        continue;
      }
    }
    rest.push_back(hashes[i]);
  }
  if (rest.size() == hashes.size()) return rebuild_changes(hashes);
  auto rebuilt = rebuild_changes(rest);
  if (!rebuilt) return strata::unexpected(rebuilt.error());
  std::vector<change::Change> changes;
  changes.reserve(hashes.size());
  auto next = rebuilt->begin();
  for (auto& one : recorded) changes.push_back(one ? std::move(*one) : std::move(*next++));
  return changes;
}

strata::expected<std::vector<change::Change>, PlaitError> Plait::rebuild_changes(
    std::span<const ChangeHash> hashes) const {
  if (hashes.empty()) return std::vector<change::Change>{};
  auto metas = change_graph_.change_meta_by_hashes(hashes);
  if (!metas) return strata::unexpected(PlaitError::change_graph(metas.error().hash));
  auto changes = op_set2::collect_changes(op_set_, change_graph_, std::move(metas->metas), metas->num_deps);
  if (!changes) return strata::unexpected(PlaitError::fail());
  return std::move(*changes);
}

}  // namespace plait
