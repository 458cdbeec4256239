/*
 * Holds changes until they can be applied, indexed by hash, slot, arrival, actor and seq, and the
 * dependencies they name. push enters a change in these indexes and take is its counterpart, so an
 * index added to one needs a line in the other. After taking a change, the caller passes it to
 * note_dependants, which marks the slots it may have unblocked, and next_candidate hands those
 * out. Marks are slot numbers, not hashes, so take renames one when it moves a change.
 */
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

// push adds this figure to bytes_ and take subtracts it after computing it again, so it must
// depend on the change alone, or the total would drift.
std::size_t ChangeQueue::footprint(const storage::Change& change) {
  // Each heap block is counted with an allocator's usual overhead; a tiny change takes far more
  // memory than its bytes, and the cap must see that.
  constexpr std::size_t kBlock = 32;
  constexpr std::size_t kNode = 64;  // an index node: hash-table links and the key
  std::size_t n = change.bytes().size() + kBlock;
  n += sizeof(Entry) + sizeof(ChangeHash) + kNode;            // by_hash_
  n += sizeof(ChangeHash) * 2 + kNode;                        // slots_ and arrivals_
  n += sizeof(ActorSeq) + sizeof(ChangeHash) + kNode + kBlock;  // by_actor_seq_
  n += change.dependencies().size() * (2 * sizeof(ChangeHash) + kNode + kBlock);  // its deps, by_dep_
  n += change.actor().to_bytes().size() + kBlock;
  for (const ActorId& a : change.other_actors()) n += sizeof(ActorId) + a.to_bytes().size() + kBlock;
  if (change.message()) n += change.message()->size() + kBlock;
  return n;
}

bool ChangeQueue::push(storage::Change change) {
  const std::size_t size = footprint(change);
  if (size > cap_bytes_) return false;
  const ChangeHash hash = change.hash();
  if (by_hash_.count(hash)) return true;
  while (bytes_ + size > cap_bytes_) take(arrivals_.begin()->second);
  bytes_ += size;
  by_actor_seq_[ActorSeq{change.actor(), change.seq()}].push_back(hash);
  for (const ChangeHash& d : change.dependencies()) by_dep_[d].push_back(hash);
  // The change is moved away here, so its actor, seq and dependencies are read above. The entry
  // and arrivals_ must carry the same arrival number.
  by_hash_.emplace(hash, Entry{std::move(change), slots_.size(), next_arrival_});
  arrivals_.emplace(next_arrival_++, hash);
  slots_.push_back(hash);
  return true;
}

std::optional<storage::Change> ChangeQueue::take(const ChangeHash& hash) {
  auto it = by_hash_.find(hash);
  if (it == by_hash_.end()) return std::nullopt;
  storage::Change change = std::move(it->second.change);
  const std::size_t slot = it->second.slot;
  arrivals_.erase(it->second.arrival);
  by_hash_.erase(it);
  candidates_.erase(slot);
  const std::size_t last = slots_.size() - 1;
  // The last change fills the hole so that slots_ stays dense. Taking slot 0 of A, B, C leaves C,
  // B: C's entry now says 0, and a mark on 2 becomes a mark on 0. The taken change's own mark went
  // first, or C would have inherited it.
  if (slot != last) {
    slots_[slot] = slots_.back();
    by_hash_.find(slots_[slot])->second.slot = slot;
    if (candidates_.erase(last)) candidates_.insert(slot);
  }
  slots_.pop_back();
  bytes_ -= footprint(change);
  const ActorSeq key{change.actor(), change.seq()};
  auto seqs = by_actor_seq_.find(key);
  erase_from(seqs->second, hash);
  if (seqs->second.empty()) by_actor_seq_.erase(seqs);
  for (const ChangeHash& d : change.dependencies()) {
    auto deps = by_dep_.find(d);
    // A dependency listed twice is cleared whole in its first round, which may also drop the map
    // entry, so the second can find nothing.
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

void ChangeQueue::note_dependants(const storage::Change& taken) {
  auto note = [&](const ChangeHash& h) { candidates_.insert(by_hash_.find(h)->second.slot); };
  if (auto it = by_dep_.find(taken.hash()); it != by_dep_.end()) {
    for (const ChangeHash& h : it->second) note(h);
  }
  if (auto next = with_actor_seq(taken.actor(), taken.seq() + 1)) note(*next);
}

// The change stays queued and only its mark goes, so one that proves not ready comes back only
// after another taken change notes it.
std::optional<ChangeHash> ChangeQueue::next_candidate() {
  if (candidates_.empty()) return std::nullopt;
  const std::size_t slot = *candidates_.begin();
  candidates_.erase(candidates_.begin());
  return slots_[slot];
}

std::vector<const storage::Change*> ChangeQueue::changes() const {
  std::vector<const storage::Change*> out;
  out.reserve(slots_.size());
  // The pointers lead into by_hash_: they survive a rehash, but not the taking of their change.
  for (const ChangeHash& h : slots_) out.push_back(&by_hash_.find(h)->second.change);
  return out;
}

}  // namespace plait::op_set2
