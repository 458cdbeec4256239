#pragma once
// Builds one change of a document's own actor the way a transaction will: seq, start op and
// deps from the document's transaction arguments, predecessors from what its op set holds.
// The document itself is left as it was; the caller applies the change like a received one.

#include <algorithm>
#include <string>
#include <vector>

#include "plait/engine/op_set2/action.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/plait.h"
#include "strata/check.h"

namespace plait::test {

// The op set's id of an object named by its author's id.
inline ObjId object_id(const Plait& doc, const storage::AuthoredId& id) {
  const auto at = doc.op_set().find_actor(id.actor);
  STRATA_CHECK(at.has_value(), "an object of an unknown actor");
  return ObjId{OpId{static_cast<std::uint32_t>(id.counter), static_cast<std::uint32_t>(*at)}};
}

// The ids of a sequence's visible elements in order, whatever their width in the text (elements
// written by insert alone, as text splices write them).
inline std::vector<OpId> visible_elements(const Plait& doc, const ObjId& obj) {
  std::vector<OpId> out;
  const auto r = doc.op_set().scope_to_obj(obj);
  op_set2::OpIter it(doc.op_set().cols(), r.start, r.end);
  while (auto op = it.next())
    if (op->insert && op->action != op_set2::Action::Mark && op->scope_to_clock(nullptr)) out.push_back(op->id);
  return out;
}
inline std::uint64_t element_count(const Plait& doc, const ObjId& obj) { return visible_elements(doc, obj).size(); }

class PlaitWriter {
 public:
  explicit PlaitWriter(Plait& doc) : doc_(doc) {
    const auto& actors = doc.op_set().actors();
    const bool had_actor = std::find(actors.begin(), actors.end(), doc.get_actor()) != actors.end();
    TransactionArgs args = doc.transaction_args();
    // The arguments put our actor in the table; until the change arrives it has no change there.
    if (!had_actor) doc.remove_unused_actors(false);
    std::sort(args.deps.begin(), args.deps.end());
    args.deps.erase(std::unique(args.deps.begin(), args.deps.end()), args.deps.end());
    meta_.actor = doc.get_actor();
    meta_.seq = args.seq;
    meta_.start_op = args.start_op;
    meta_.dependencies = std::move(args.deps);
  }

  ObjId resolve(const storage::AuthoredId& id) const { return object_id(doc_, id); }

  storage::AuthoredId put(ObjId obj, const std::string& key, ScalarValue v, op_set2::Action a = op_set2::Action::Set) {
    storage::AuthoredOp op = base(obj, a, key, std::move(v));
    for (const auto& p : doc_.op_set().seek_ops_by_map_key(obj, key).ops)
      if (a != op_set2::Action::Increment || p.is_counter()) op.pred.push_back(id(p.id));
    return push(std::move(op));
  }
  // Inserts the values one after the other from a visible index.
  void insert(ObjId obj, std::uint64_t index, const std::vector<ScalarValue>& values, bool text) {
    auto at = doc_.op_set().seek_insert_pos(obj, index, text);
    STRATA_CHECK(at.has_value(), "an insert beyond the sequence");
    std::variant<std::string, storage::ListHead, storage::AuthoredId> after = storage::ListHead{};
    if (!at->key.is_head()) after = id(at->key.id);
    for (const auto& v : values) {
      storage::AuthoredOp op = base(obj, op_set2::Action::Set, after, v);
      op.insert = true;
      after = push(std::move(op));
    }
  }
  // Deletes, or with a value sets, the element at a visible index.
  void update(ObjId obj, std::uint64_t index, bool text, std::optional<ScalarValue> v) {
    const auto found = doc_.op_set().seek_ops_by_index(obj, index, text);
    STRATA_CHECK(!found.ops.empty(), "an update beyond the sequence");
    storage::AuthoredOp op = base(obj, v ? op_set2::Action::Set : op_set2::Action::Delete,
                                  id(found.ops.back().elem().id), v.value_or(ScalarValue()));
    for (const auto& p : found.ops) op.pred.push_back(id(p.id));
    push(std::move(op));
  }

  // A mark as only a peer writes one: its end right after the element before element index
  // `from`, its begin right after the element before `to` (from <= to; the head for index 0),
  // so the end comes first in the text. Indexes count elements.
  void reversed_mark(ObjId obj, std::uint64_t from, std::uint64_t to, const std::string& name, ScalarValue v,
                     bool expand_begin, bool expand_end) {
    const std::vector<OpId> elements = visible_elements(doc_, obj);
    auto after = [&](std::uint64_t index) -> std::variant<std::string, storage::ListHead, storage::AuthoredId> {
      if (index == 0) return storage::ListHead{};
      STRATA_CHECK(index <= elements.size(), "a mark beyond the text");
      return id(elements[index - 1]);
    };
    storage::AuthoredOp begin = base(obj, op_set2::Action::Mark, after(to), std::move(v));
    begin.insert = true;
    begin.mark_name = name;
    begin.expand = expand_begin;
    storage::AuthoredOp end = base(obj, op_set2::Action::Mark, after(from), ScalarValue());
    end.insert = true;
    end.expand = expand_end;
    push(std::move(begin));
    push(std::move(end));
  }

  bool empty() const { return ops_.empty(); }
  change::Change finish() const {
    auto c = storage::encode_change_chunk(meta_, ops_);
    STRATA_CHECK(c.has_value(), "a written change encodes");
    return change::Change::from_verified(std::move(*c));
  }

 private:
  storage::AuthoredId id(OpId d) const { return {d.counter, doc_.op_set().actors().at(d.actor)}; }
  storage::AuthoredOp base(ObjId obj, op_set2::Action a, std::variant<std::string, storage::ListHead, storage::AuthoredId> key,
                           ScalarValue v) const {
    storage::AuthoredOp op;
    if (!obj.is_root()) op.obj = id(obj.id);
    op.action = static_cast<std::uint64_t>(a);
    op.key = std::move(key);
    op.val = std::move(v);
    return op;
  }
  storage::AuthoredId push(storage::AuthoredOp op) {
    std::sort(op.pred.begin(), op.pred.end(), [](const auto& x, const auto& y) {
      return x.counter != y.counter ? x.counter < y.counter : x.actor < y.actor;
    });
    ops_.push_back(std::move(op));
    return {meta_.start_op + ops_.size() - 1, meta_.actor};
  }

  Plait& doc_;
  storage::ChangeMeta meta_;
  std::vector<storage::AuthoredOp> ops_;
};

}  // namespace plait::test
