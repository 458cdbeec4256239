#pragma once
// ChangeQueue: received changes that cannot be applied yet, because a dependency or the
// previous change of their actor is missing. A list of slots: a change joins at the end, and
// taking one moves the last into its slot, so the order saves write them in follows the
// document's history of arrivals and departures. Indexed by hash, by actor and seq, and by the
// hashes they wait for, so a change that arrives finds its dependants without a rescan. The
// memory it holds is capped: a peer cannot make a document hold unbounded garbage. A change
// that does not fit pushes out the changes that have waited longest, so a flood of changes
// that never become ready cannot shut out honest ones; a change pushed out is simply missing
// again, and the next sync round asks for it anew.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "plait/engine/op_set2/change/batch_apply.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

class ChangeQueue {
 public:
  static constexpr std::size_t kDefaultCapBytes = 64u << 20;

  explicit ChangeQueue(std::size_t cap_bytes = kDefaultCapBytes) : cap_bytes_(cap_bytes) {}

  bool empty() const { return by_hash_.empty(); }
  std::size_t size() const { return by_hash_.size(); }
  // What the queued changes take in memory, as footprint counts it.
  std::size_t bytes() const { return bytes_; }
  // The memory one queued change takes: its bytes, its parsed fields and the queue's indexes.
  static std::size_t footprint(const storage::Change& change);
  bool contains(const ChangeHash& hash) const { return by_hash_.count(hash) > 0; }
  // Another change (a different hash) of the actor with the seq is queued.
  bool has_other_with_seq(const storage::Change& change) const;
  // Queues the change, first taking out the longest waiting changes while it would take the
  // queue past its cap. False, keeping nothing, when the change alone is larger than the cap.
  bool push(storage::Change change);
  const storage::Change* find(const ChangeHash& hash) const {
    auto it = by_hash_.find(hash);
    return it == by_hash_.end() ? nullptr : &it->second.change;
  }
  // The slot a queued change is in.
  std::optional<std::size_t> slot_of(const ChangeHash& hash) const {
    auto it = by_hash_.find(hash);
    return it == by_hash_.end() ? std::nullopt : std::optional(it->second.slot);
  }
  // Takes out a queued change; the last slot's change moves into its slot.
  std::optional<storage::Change> take(const ChangeHash& hash);
  // The queued changes that wait for hash (a dependency), or for the change of actor with seq.
  std::vector<ChangeHash> waiting_for(const ChangeHash& hash) const;
  std::optional<ChangeHash> with_actor_seq(const ActorId& actor, std::uint64_t seq) const;

  // Draining takes the ready change in the lowest slot, again and again. Only a change that a
  // newly taken change (applied or on its way) unblocks can have become ready, so those are
  // noted as candidates; they stay noted until drained, also across intakes.
  void note_dependants(const storage::Change& taken);
  // Forgets and returns the noted change in the lowest slot.
  std::optional<ChangeHash> next_candidate();
  // Every queued change, in slot order.
  std::vector<const storage::Change*> changes() const;

 private:
  struct Entry {
    storage::Change change;
    std::size_t slot = 0;
    std::uint64_t arrival = 0;
  };
  struct ActorSeq {
    ActorId actor;
    std::uint64_t seq = 0;
    friend bool operator==(const ActorSeq&, const ActorSeq&) = default;
  };
  struct ActorSeqHasher {
    std::size_t operator()(const ActorSeq& k) const {
      return ActorIdHasher{}(k.actor) ^ (k.seq * 0x9E3779B97F4A7C15ull);
    }
  };

  std::size_t cap_bytes_;
  std::size_t bytes_ = 0;
  std::vector<ChangeHash> slots_;
  std::map<std::uint64_t, ChangeHash> arrivals_;  // the order the queued changes came in
  std::uint64_t next_arrival_ = 0;
  std::set<std::size_t> candidates_;  // slots
  std::unordered_map<ChangeHash, Entry, ChangeHashHasher> by_hash_;
  std::unordered_map<ActorSeq, std::vector<ChangeHash>, ActorSeqHasher> by_actor_seq_;
  std::unordered_map<ChangeHash, std::vector<ChangeHash>, ChangeHashHasher> by_dep_;
};

}  // namespace plait::op_set2
