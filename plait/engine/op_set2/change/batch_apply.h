#pragma once
// BatchApply: received changes that are ready to apply, applied to the op set in one pass. All
// ops of all changes are decoded, checked, sorted by object, key and id, and merged object by
// object into the columns, so each object's existing ops are walked once however many changes
// touch it. The same pass links successors, settles winner flags and works out the patches.
//
// A batch is checked whole before anything is written: an op on an object nobody made, a key
// of the wrong kind for its object, a reference to an element that exists nowhere, or a
// predecessor that is missing, in another object or key, or not older than its op refuses the
// batch, naming the change that carries the op. The columns, the object index and the actor
// table are then as they were.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/op_set2/change/batch_event.h"
#include "plait/engine/op_set2/change/batch_rejection.h"
#include "plait/engine/op_set2/change/change_hash_hasher.h"
#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

struct ActorIdHasher {
  std::size_t operator()(const ActorId& a) const;
};

// How the batch changes the actor table: through the document, so that whatever else it keeps
// by actor index follows the op set.
struct ActorTableHooks {
  std::function<void(std::span<const ActorId>)> insert;  // ascending, none in the table
  std::function<void(std::size_t)> remove;
};

// Whether received runs of inserted characters are taken in as runs (the default) or op by
// op. Both give the same document; the op-by-op form is kept to compare against.
void set_intake_runs(bool runs);

class BatchApply {
 public:
  // Adds a verified change. A change whose hash, or whose actor and seq, the batch already
  // holds is a broken invariant: the intake filters both. local_ops, when given, are the
  // change's ops as the canonical check decoded them (change-local actor indexes, runs as
  // runs): the apply takes them instead of decoding the change again.
  void push(storage::Change change, std::optional<std::vector<ChangeOp>> local_ops = std::nullopt);

  bool contains(const ChangeHash& hash) const { return max_ops_.count(hash) > 0; }
  bool has_actor_seq(const ActorId& actor, std::uint64_t seq) const;
  // The largest seq of the actor's changes in the batch, 0 without one.
  std::uint64_t last_seq(const ActorId& actor) const;
  // The largest op counter of a change in the batch (start op - 1 for a change without ops).
  std::optional<std::uint64_t> max_op(const ChangeHash& hash) const;
  // The largest op counter of the actor's changes in the batch, 0 without one.
  std::uint64_t actor_max_op(const ActorId& actor) const;
  const std::vector<storage::Change>& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }
  // Takes out the change and every later change of the batch that depends on it or follows
  // it in its actor's sequence; answers how many left.
  std::size_t remove_with_dependants(const ChangeHash& hash);

  // Writes every op of the batch into the op set, adding the actors of its changes first,
  // and appends what a reader sees change to events (worked out only when events are given).
  // On refusal nothing is written and the actors added are removed again.
  std::optional<BatchRejection> apply_ops(OpSet& os, std::vector<BatchEvent>* events,
                                          const ActorTableHooks& hooks = {});

 private:
  struct ActorChanges {
    std::unordered_set<std::uint64_t> seqs;
    std::uint64_t last_seq = 0;
    std::uint64_t max_op = 0;
  };
  void rebuild_index();

  std::vector<storage::Change> changes_;
  std::vector<std::optional<std::vector<ChangeOp>>> local_ops_;  // one per change
  std::unordered_map<ChangeHash, std::uint64_t, ChangeHashHasher> max_ops_;  // also the hashes
  std::unordered_map<ActorId, ActorChanges, ActorIdHasher> actors_;
};

}  // namespace plait::op_set2
