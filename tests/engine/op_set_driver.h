#pragma once
// Makes edits on a real OpSet the way a transaction does (find the ops, insert the new op,
// record it as their successor, re-decide the winner) and the same edits on the naive model.

#include <set>

#include "tests/engine/op_set_editor.h"
#include "tests/engine/op_set_model.h"

namespace plait::test {

class Driver : public OpSetEditor {
 public:
  explicit Driver(TextEncoding enc) : OpSetEditor(enc) { m.enc = enc; }

  Model m;

  // Actors join behind the others, whatever their bytes; the rows keep their indexes.
  std::size_t add_actor(ActorId a) { return os.add_actor(std::move(a)); }

  // Supersedes on the op set and in the model.
  void supersede(const std::vector<Op>& preds, OpId new_id, std::optional<std::int64_t> inc) {
    OpSetEditor::supersede(preds, new_id, inc);
    for (const Op& p : preds)
      for (auto& mo : m.ops)
        if (mo.id == p.id) {
          mo.succ.push_back(SuccEntry{new_id, inc});
          std::sort(mo.succ.begin(), mo.succ.end(),
                    [](const SuccEntry& a, const SuccEntry& b) { return a.id < b.id; });
        }
  }

  void record(const TxOp& tx, plait::ScalarValue value) {
    m.ops.push_back(ModelOp{tx.id, tx.obj, tx.key, tx.insert, tx.action, std::move(value), {}});
    if (auto info = tx.obj_info()) m.objects[ObjId{tx.id}] = info->obj_type;
  }

  // Put (or make, when make is given) under a map key; keep_preds < 1 leaves some conflicts.
  OpId put(ObjId obj, const std::string& key, const plait::ScalarValue& v,
           std::optional<ObjType> make = std::nullopt, bool overwrite_all = true) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    std::vector<Op> preds = found.ops;
    if (!overwrite_all && !preds.empty()) preds.pop_back();
    TxOp t = tx(obj, key, false, make ? make_action(*make) : Action::Set,
                make ? plait::ScalarValue() : v);
    insert_row(found.end_pos, t);
    record(t, make ? plait::ScalarValue() : v);
    supersede(preds, t.id, std::nullopt);
    os.update_top(found.range.start, found.end_pos + 1);
    return t.id;
  }

  void del(ObjId obj, const std::string& key) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    if (found.ops.empty()) return;
    supersede(found.ops, next_id(), std::nullopt);
    os.update_top(found.range.start, found.end_pos);
  }

  // As a transaction does: every visible op of the key is a predecessor, and one must be a
  // counter.
  bool increment(ObjId obj, const std::string& key, std::int64_t by) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    if (std::none_of(found.ops.begin(), found.ops.end(), [](const Op& p) { return p.is_counter(); })) return false;
    TxOp t = tx(obj, key, false, Action::Increment, plait::ScalarValue::int_(by));
    insert_row(found.end_pos, t);
    record(t, plait::ScalarValue::int_(by));
    supersede(found.ops, t.id, by);
    os.update_top(found.range.start, found.end_pos + 1);
    return true;
  }

  OpId insert_at(ObjId obj, std::uint64_t index, const plait::ScalarValue& v, bool text_units,
                 std::optional<ObjType> make = std::nullopt) {
    auto [t, ip] = OpSetEditor::insert_at(obj, index, v, text_units, make);
    record(t, make ? plait::ScalarValue() : v);
    auto& order = m.order[obj];
    auto at = ip.key.is_head() ? order.begin() : std::find(order.begin(), order.end(), ip.key) + 1;
    order.insert(at, ElemId{t.id});
    return t.id;
  }

  void delete_at(ObjId obj, std::uint64_t index, bool text_units) {
    FoundOps found = os.seek_ops_by_index(obj, index, text_units);
    if (found.ops.empty()) return;
    supersede(found.ops, next_id(), std::nullopt);
    os.update_top(found.range.start, found.range.end);
  }

  // As put: overwrite_all false leaves the winner beside the new value.
  void set_at(ObjId obj, std::uint64_t index, const plait::ScalarValue& v, bool overwrite_all = true) {
    FoundOps found = os.seek_ops_by_index(obj, index, false);
    if (found.ops.empty()) return;
    TxOp t = tx(obj, found.ops.front().elem(), false, Action::Set, v);
    insert_row(found.end_pos, t);
    record(t, v);
    std::vector<Op> preds = found.ops;
    if (!overwrite_all) preds.pop_back();
    supersede(preds, t.id, std::nullopt);
    os.update_top(found.range.start, found.end_pos + 1);
  }
};

}  // namespace plait::test
