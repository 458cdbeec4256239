#pragma once
// ChangeQueue: received changes that cannot be applied yet, because a dependency or the
// previous change of their actor is missing. Indexed by hash, by actor and seq, and by the
// hashes they wait for, so a change that arrives finds its dependants without a rescan. The
// bytes it holds are capped: a peer cannot make a document hold unbounded garbage.

#include <cstddef>
#include <cstdint>
#include <optional>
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
  std::size_t bytes() const { return bytes_; }
  bool contains(const ChangeHash& hash) const { return by_hash_.count(hash) > 0; }
  // Another change (a different hash) of the actor with the seq is queued.
  bool has_other_with_seq(const storage::Change& change) const;
  // False, keeping nothing, when the change would take the queue past its cap.
  bool push(storage::Change change);
  const storage::Change* find(const ChangeHash& hash) const {
    auto it = by_hash_.find(hash);
    return it == by_hash_.end() ? nullptr : &it->second.change;
  }
  // Takes out a queued change.
  std::optional<storage::Change> take(const ChangeHash& hash);
  // The queued changes that wait for hash (a dependency), or for the change of actor with seq.
  std::vector<ChangeHash> waiting_for(const ChangeHash& hash) const;
  std::optional<ChangeHash> with_actor_seq(const ActorId& actor, std::uint64_t seq) const;
  // Every queued change, in the order they were queued.
  std::vector<const storage::Change*> changes() const;

 private:
  struct Entry {
    storage::Change change;
    std::uint64_t order = 0;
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
  std::uint64_t next_order_ = 0;
  std::unordered_map<ChangeHash, Entry, ChangeHashHasher> by_hash_;
  std::unordered_map<ActorSeq, std::vector<ChangeHash>, ActorSeqHasher> by_actor_seq_;
  std::unordered_map<ChangeHash, std::vector<ChangeHash>, ChangeHashHasher> by_dep_;
};

}  // namespace plait::op_set2
