/*
 * Applies each edit to the op set and also records it as a transaction op in pending, which commit
 * turns into a change. The order is begin, edits, commit: begin fixes the actor, the deps and the
 * first op number, and commit reads them back. commit leaves the deps and start in place, so each
 * change needs its own begin.
 */
#pragma once
// A document history for the change tests: edits go into a real op set the way a transaction
// makes them (ops with their predecessors), and each commit builds its change and adds it to a
// change graph, as the document does.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/change_graph.h"
#include "plait/engine/op_set2/change/build_change.h"
#include "tests/engine/op_set_editor.h"

namespace plait::test {

class History : public OpSetEditor {
 public:
  explicit History(std::size_t num_actors, TextEncoding enc = TextEncoding::UnicodeCodePoint) : OpSetEditor(enc) {
    for (std::size_t i = 0; i < num_actors; ++i) {
      // The op set and the graph take the actor in the same step, since one actor number is used
      // for both. Ids start 0x10, 0x20 and so on, ascending for up to 15 actors.
      os.add_actor(ActorId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(0x10 * (i + 1)), 0x01}));
      graph.insert_actor(i);
    }
  }

  ChangeGraph graph;
  std::vector<change::Change> changes;
  std::vector<TxOp> pending;
  std::uint64_t max_op = 0;

  // Starts a change by actor a on top of deps (the current heads when none are given); its
  // ops count on from start_op (after the largest op so far when none is given).
  void begin(std::uint32_t a, std::optional<std::vector<ChangeHash>> deps = std::nullopt,
             std::optional<std::uint32_t> start_op = std::nullopt) {
    actor = a;
    deps_ = deps ? *deps : graph.heads_vec();
    // Set one below the first op number: with max_op at 4 the change starts at op 5.
    counter = start_op ? *start_op - 1 : static_cast<std::uint32_t>(max_op);
    start_ = counter + 1;
    pending.clear();
  }

  OpId put(ObjId obj, const std::string& key, const plait::ScalarValue& v, std::optional<ObjType> make = std::nullopt) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    TxOp t = tx(obj, key, false, make ? make_action(*make) : Action::Set, make ? plait::ScalarValue() : v);
    for (const Op& p : found.ops) t.pred.push_back(p.id);
    insert_row(found.end_pos, t);
    supersede(found.ops, t.id, std::nullopt);
    // The range grows by one to take in the row just inserted; del adds no row and so uses end_pos
    // as it stands.
    os.update_top(found.range.start, found.end_pos + 1);
    pending.push_back(t);
    return t.id;
  }

  void del(ObjId obj, const std::string& key) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    TxOp t = tx(obj, key, false, Action::Delete, plait::ScalarValue());
    for (const Op& p : found.ops) t.pred.push_back(p.id);
    supersede(found.ops, t.id, std::nullopt);
    os.update_top(found.range.start, found.end_pos);
    pending.push_back(t);
  }

  void increment(ObjId obj, const std::string& key, std::int64_t by) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    TxOp t = tx(obj, key, false, Action::Increment, plait::ScalarValue::int_(by));
    // Counts on the key being present, since back() needs a non-empty list; the increment names
    // just the last op found as its predecessor.
    t.pred.push_back(found.ops.back().id);
    insert_row(found.end_pos, t);
    supersede({found.ops.back()}, t.id, by);
    os.update_top(found.range.start, found.end_pos + 1);
    pending.push_back(t);
  }

  OpId insert(ObjId obj, std::uint64_t index, const plait::ScalarValue& v, std::optional<ObjType> make = std::nullopt) {
    auto [t, ip] = insert_at(obj, index, v, false, make);
    pending.push_back(t);
    return t.id;
  }

  OpId mark(ObjId text, std::uint64_t index, const std::string& name, bool expand) {
    auto ip = os.seek_insert_pos(text, index, true);
    TxOp t = tx(text, ip->key, true, Action::Mark, plait::ScalarValue::boolean(true));
    t.mark_name = name;
    t.expand = expand;
    insert_row(ip->pos, t);
    pending.push_back(t);
    return t.id;
  }

  void delete_index(ObjId obj, std::uint64_t index) {
    FoundOps found = os.seek_ops_by_index(obj, index, false);
    // The op names the element by id, not by index. The index must find something, since front()
    // is read unchecked.
    TxOp t = tx(obj, found.ops.front().elem(), false, Action::Delete, plait::ScalarValue());
    for (const Op& p : found.ops) t.pred.push_back(p.id);
    supersede(found.ops, t.id, std::nullopt);
    os.update_top(found.range.start, found.range.end);
    pending.push_back(t);
  }

  const change::Change& commit(std::optional<std::string> message = std::nullopt, std::int64_t time = 0) {
    op_set2::CommitMeta meta;
    std::vector<ChangeHash> deps = deps_;
    std::sort(deps.begin(), deps.end());
    // The sort puts the node numbers in hash order. Each dep must already be in the graph, as the
    // lookup is dereferenced unchecked.
    for (const auto& d : deps) meta.deps.push_back(*graph.node_for_hash(d));
    meta.message = std::move(message);
    meta.actor = actor;
    meta.seq = graph.seq_count(actor) + 1;
    // Relies on op numbers without gaps: start 5 with three ops gives 7, and an empty change gives
    // 4.
    meta.max_op = start_ + pending.size() - 1;
    meta.timestamp = time;
    changes.push_back(change::Change::from_verified(op_set2::build_change(pending, meta, graph, os.actors())));
    // The call inside the check is what adds the change.
    STRATA_CHECK(!graph.add_change(changes.back(), actor), "a committed change's deps are known");
    max_op = std::max<std::uint64_t>(max_op, meta.max_op);
    pending.clear();
    // The reference points into changes, so a later commit may invalidate it when the vector
    // grows.
    return changes.back();
  }

 private:
  std::vector<ChangeHash> deps_;
  std::uint32_t start_ = 1;
};

}  // namespace plait::test
