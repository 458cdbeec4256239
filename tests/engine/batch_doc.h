/*
 * Turns edits into encoded changes and takes changes back in, so that a test can play several
 * replicas. A writer reads a document's visible ops, heads and counters, collects ops that name
 * what they replace, and encodes them; it leaves the document as it was. Applying the result hands
 * the document itself to the intake, which works through the overridden methods and fills the
 * event list. One actor's change must be applied to its document before that actor's next writer
 * is made there, or both would start from the same seq and op counter.
 */
#pragma once
// A document for the batch tests: an op set with a queue and a small change graph, taking in
// changes through the batch intake, and a writer that turns edits into changes from its
// current state the way a transaction would.

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "plait/engine/op_set2/change/batch_intake.h"
#include "plait/engine/op_type.h"
#include "strata/check.h"

namespace plait::test {

using namespace plait::op_set2;

class BatchDoc : public BatchDocument {
 public:
  explicit BatchDoc(TextEncoding enc = TextEncoding::UnicodeCodePoint,
                    std::size_t queue_cap = ChangeQueue::kDefaultCapBytes)
      : os(enc), q(queue_cap) {}

  struct Node {
    ActorId actor;
    std::uint64_t seq = 0;
    std::uint64_t max_op = 0;
  };

  OpSet os;
  ChangeQueue q;
  std::unordered_map<ChangeHash, Node, ChangeHashHasher> graph;
  // Keyed by the actor id itself rather than its index, so entries stay right when the op set's
  // actor table is renumbered.
  std::map<ActorId, std::pair<std::uint64_t, std::uint64_t>> actor_info;  // count, max op
  // The applied changes that no other applied change depends on.
  std::set<ChangeHash> head_set;
  std::vector<storage::Change> history;  // in the order applied
  std::uint64_t max_op_all = 0;
  std::vector<BatchEvent> events;

  // Returns nullopt on success. The events describe the latest call alone, since the list is
  // cleared before each one.
  std::optional<BatchIntakeError> apply(std::vector<storage::Change> changes) {
    events.clear();
    return apply_changes(*this, std::move(changes), &events);
  }

  OpSet& op_set() override { return os; }
  ChangeQueue& queue() override { return q; }
  bool has_change(const ChangeHash& h) const override { return graph.count(h) > 0; }
  // An unknown actor counts as 0, which makes its first change seq 1.
  std::uint64_t actor_change_count(const ActorId& a) const override {
    auto it = actor_info.find(a);
    return it == actor_info.end() ? 0 : it->second.first;
  }
  std::uint64_t actor_max_op(const ActorId& a) const override {
    auto it = actor_info.find(a);
    return it == actor_info.end() ? 0 : it->second.second;
  }
  std::optional<std::uint64_t> max_op(const ChangeHash& h) const override {
    auto it = graph.find(h);
    if (it == graph.end()) return std::nullopt;
    return it->second.max_op;
  }
  void insert_actors(std::span<const ActorId> added) override { os.insert_actors(added); }
  void remove_actor(std::size_t idx) override { os.remove_actor(idx); }
  // Keeps just the actors with a recorded change. Walking from the highest index down means a
  // removal can't shift the indexes still to be visited.
  void remove_unused_actors() override {
    for (std::size_t i = os.actors().size(); i-- > 0;)
      if (!actor_info.count(os.actors()[i])) os.remove_actor(i);
  }
  void add_to_history(const storage::Change& c) override {
    STRATA_CHECK(!graph.count(c.hash()), "a change recorded twice");
    const std::uint64_t m = c.max_op();
    graph[c.hash()] = Node{c.actor(), c.seq(), m};
    auto& info = actor_info[c.actor()];
    // Seqs have no gaps: with four changes recorded for an actor, only seq 5 passes. A new actor's
    // entry starts at zero.
    STRATA_CHECK(c.seq() == info.first + 1, "a seq out of order reached the graph");
    info.first = c.seq();
    info.second = std::max(info.second, m);
    max_op_all = std::max(max_op_all, m);
    // With heads A and B, a change C that depends on A leaves B and C. Dependencies have to be
    // recorded first, or a late one would be added as a head although C already builds on it.
    for (const ChangeHash& d : c.dependencies()) head_set.erase(d);
    head_set.insert(c.hash());
    history.push_back(c);
  }

  std::vector<ChangeHash> head_list() const { return {head_set.begin(), head_set.end()}; }
};

// The op set's rows as text, to compare two documents.
inline std::string dump(const OpSet& os) {
  std::ostringstream out;
  os.dump(out);
  return out.str();
}

// An object named by author id, in a document's actor indexes.
inline ObjId resolve(const BatchDoc& doc, const storage::AuthoredId& id) {
  // The index has meaning only in this document's current table, so resolve again for another
  // document or after the table changes.
  const auto& t = doc.os.actors();
  const auto at = std::find(t.begin(), t.end(), id.actor) - t.begin();
  return ObjId{OpId{static_cast<std::uint32_t>(id.counter), static_cast<std::uint32_t>(at)}};
}

// Builds one change of an actor from edits against a document's current state.
class ChangeWriter {
 public:
  ChangeWriter(const BatchDoc& doc, ActorId actor) : doc_(doc), actor_(std::move(actor)) {
    // If the highest op so far is 7, this change's ops are numbered 8, 9 and so on. The number is
    // fixed here, so the document shouldn't take in changes while the writer is in use.
    start_ = doc.max_op_all + 1;
    meta_.actor = actor_;
    meta_.seq = doc.actor_change_count(actor_) + 1;
    meta_.start_op = start_;
    meta_.dependencies = doc.head_list();
  }

  // An object named by author id, in this document's actor indexes.
  ObjId obj(const storage::AuthoredId& id) const { return resolve(doc_, id); }
  // The id the next op gets.
  storage::AuthoredId next_id() const { return {start_ + ops_.size(), actor_}; }

  storage::AuthoredId put(ObjId obj, const std::string& key, plait::ScalarValue v,
                          Action action = Action::Set) {
    storage::AuthoredOp op = base(obj, action);
    op.key = key;
    op.val = std::move(v);
    // Names every visible op at the key, so conflicting values are all replaced together. The
    // lookup sees the document only, not ops already collected in this writer.
    for (const Op& p : doc_.os.seek_ops_by_map_key(obj, key).ops) op.pred.push_back(id(p.id));
    return push(std::move(op));
  }
  storage::AuthoredId make(ObjId obj, const std::string& key, ObjType t) {
    return put(obj, key, {}, types::into_action_value(types::Make{t}).action);
  }
  void del(ObjId obj, const std::string& key) { put(obj, key, {}, Action::Delete); }
  void inc(ObjId obj, const std::string& key, std::int64_t n) {
    storage::AuthoredOp op = base(obj, Action::Increment);
    op.key = key;
    op.val = plait::ScalarValue::int_(n);
    // Only counters are named; a plain value in conflict at the same key is left untouched.
    for (const Op& p : doc_.os.seek_ops_by_map_key(obj, key).ops)
      if (p.is_counter()) op.pred.push_back(id(p.id));
    push(std::move(op));
  }
  // Inserts values one after the other from a visible index.
  void insert(ObjId obj, std::uint64_t index, const std::vector<plait::ScalarValue>& values,
              bool text) {
    auto at = doc_.os.seek_insert_pos(obj, index, text);
    STRATA_CHECK(at.has_value(), "an insert beyond the sequence");
    std::optional<storage::AuthoredId> after;
    // At the head there is no element to follow, so this stays empty and the first value gets the
    // list head as its key.
    if (!at->key.is_head()) after = id(at->key.id);
    for (const auto& v : values) {
      storage::AuthoredOp op = base(obj, Action::Set);
      op.insert = true;
      if (after) {
        op.key = *after;
      } else {
        op.key = storage::ListHead{};
      }
      op.val = v;
      // Each value follows the one before it, which keeps their order: with a first op of 8, three
      // values become 8, 9 after 8, and 10 after 9.
      after = push(std::move(op));
    }
  }
  // Deletes (or sets) the element at a visible index.
  void remove(ObjId obj, std::uint64_t index, bool text) { update(obj, index, text, {}, Action::Delete); }
  void set(ObjId obj, std::uint64_t index, plait::ScalarValue v) {
    update(obj, index, false, std::move(v), Action::Set);
  }

  storage::Change finish() {
    auto c = storage::encode_change_chunk(meta_, ops_);
    STRATA_CHECK(c.has_value(), "a change that encodes");
    return std::move(*c);
  }
  storage::ChangeMeta& meta() { return meta_; }
  std::vector<storage::AuthoredOp>& ops() { return ops_; }

 private:
  // The reverse of resolve: swaps a table index for the actor id, which means the same in every
  // document.
  storage::AuthoredId id(OpId d) const { return {d.counter, doc_.os.actors().at(d.actor)}; }
  storage::AuthoredOp base(ObjId obj, Action a) const {
    storage::AuthoredOp op;
    if (!obj.is_root()) op.obj = id(obj.id);
    op.action = static_cast<std::uint64_t>(a);
    return op;
  }
  storage::AuthoredId push(storage::AuthoredOp op) {
    // Taken before the op is stored, because the id is computed from the number of ops collected
    // so far.
    const storage::AuthoredId out = next_id();
    // Sorts by counter, then by actor id, so the order doesn't depend on this document's table: 7
    // of 0x22, 5 of 0x33, 7 of 0x11 becomes 5, 7 of 0x11, 7 of 0x22.
    std::sort(op.pred.begin(), op.pred.end(), [](const auto& a, const auto& b) {
      return a.counter != b.counter ? a.counter < b.counter : a.actor < b.actor;
    });
    ops_.push_back(std::move(op));
    return out;
  }
  void update(ObjId obj, std::uint64_t index, bool text, plait::ScalarValue v, Action a) {
    FoundOps found = doc_.os.seek_ops_by_index(obj, index, text);
    STRATA_CHECK(!found.ops.empty(), "an update beyond the sequence");
    storage::AuthoredOp op = base(obj, a);
    // The key is the id of the element, while the predecessors below are the ids of the ops now
    // visible on it; the two differ once an element has been set anew.
    op.key = id(found.ops.back().elem().id);
    op.val = std::move(v);
    for (const Op& p : found.ops) op.pred.push_back(id(p.id));
    push(std::move(op));
  }

  const BatchDoc& doc_;
  ActorId actor_;
  std::uint64_t start_ = 1;
  storage::ChangeMeta meta_;
  std::vector<storage::AuthoredOp> ops_;
};

}  // namespace plait::test
