#include "plait/engine/op_set2/change/change_queue.h"

#include <algorithm>

namespace plait::op_set2 {

namespace {

void erase_from(std::vector<ChangeHash>& v, const ChangeHash& h) {
  v.erase(std::remove(v.begin(), v.end(), h), v.end());
}

}  // namespace

bool ChangeQueue::has_other_with_seq(const storage::Change& change) const {
  auto it = by_actor_seq_.find(ActorSeq{change.actor(), change.seq()});
  if (it == by_actor_seq_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const ChangeHash& h) { return h != change.hash(); });
}

bool ChangeQueue::push(storage::Change change) {
  const std::size_t size = change.bytes().size();
  if (bytes_ + size > cap_bytes_) return false;
  const ChangeHash hash = change.hash();
  if (by_hash_.count(hash)) return true;
  bytes_ += size;
  by_actor_seq_[ActorSeq{change.actor(), change.seq()}].push_back(hash);
  for (const ChangeHash& d : change.dependencies()) by_dep_[d].push_back(hash);
  by_hash_.emplace(hash, Entry{std::move(change), next_order_++});
  return true;
}

std::optional<storage::Change> ChangeQueue::take(const ChangeHash& hash) {
  auto it = by_hash_.find(hash);
  if (it == by_hash_.end()) return std::nullopt;
  storage::Change change = std::move(it->second.change);
  by_hash_.erase(it);
  bytes_ -= change.bytes().size();
  const ActorSeq key{change.actor(), change.seq()};
  auto seqs = by_actor_seq_.find(key);
  erase_from(seqs->second, hash);
  if (seqs->second.empty()) by_actor_seq_.erase(seqs);
  for (const ChangeHash& d : change.dependencies()) {
    auto deps = by_dep_.find(d);
    if (deps == by_dep_.end()) continue;
    erase_from(deps->second, hash);
    if (deps->second.empty()) by_dep_.erase(deps);
  }
  return change;
}

std::vector<ChangeHash> ChangeQueue::waiting_for(const ChangeHash& hash) const {
  auto it = by_dep_.find(hash);
  return it == by_dep_.end() ? std::vector<ChangeHash>{} : it->second;
}

std::optional<ChangeHash> ChangeQueue::with_actor_seq(const ActorId& actor,
                                                      std::uint64_t seq) const {
  auto it = by_actor_seq_.find(ActorSeq{actor, seq});
  if (it == by_actor_seq_.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::vector<const storage::Change*> ChangeQueue::changes() const {
  std::vector<const Entry*> entries;
  for (const auto& [hash, e] : by_hash_) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->order < b->order; });
  std::vector<const storage::Change*> out;
  for (const Entry* e : entries) out.push_back(&e->change);
  return out;
}

}  // namespace plait::op_set2
