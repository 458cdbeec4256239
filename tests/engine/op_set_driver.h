#pragma once
// Makes edits on a real OpSet the way a transaction does (find the ops, insert the new op,
// record it as their successor, re-decide the winner) and the same edits on the naive model.

#include <set>

#include "tests/engine/op_set_model.h"

namespace plait::test {

class Driver {
 public:
  explicit Driver(TextEncoding enc) : os(enc) { m.enc = enc; }

  OpSet os;
  Model m;
  std::uint32_t counter = 0;
  std::uint32_t actor = 0;

  void add_actor(std::size_t idx, ActorId a) {
    const bool shift_current = actor < os.actors().size() && actor >= idx;
    os.insert_actor(idx, std::move(a));
    auto up = [&](OpId& id) {
      if (!id.is_zero() && id.actor >= idx) ++id.actor;
    };
    for (auto& op : m.ops) {
      up(op.id);
      if (!op.obj.is_root()) up(op.obj.id);
      if (auto* e = std::get_if<ElemId>(&op.key); e && !e->is_head()) up(e->id);
      for (auto& s : op.succ) up(s.id);
    }
    std::map<ObjId, ObjType> objects;
    for (const auto& [key, t] : m.objects) {
      ObjId o = key;
      if (!o.is_root()) up(o.id);
      objects.emplace(o, t);
    }
    m.objects = std::move(objects);
    std::map<ObjId, std::vector<ElemId>> order;
    for (auto& [key, elems] : m.order) {
      ObjId o = key;
      if (!o.is_root()) up(o.id);
      for (auto& e : elems) up(e.id);
      order.emplace(o, std::move(elems));
    }
    m.order = std::move(order);
    if (shift_current) ++actor;
  }

  OpId next_id() { return OpId{++counter, actor}; }

  // Records new_id as successor of every op in preds (rows as the op set now has them).
  void supersede(const std::vector<Op>& preds, OpId new_id, std::optional<std::int64_t> inc) {
    std::vector<SuccInsert> updates;
    for (const Op& p : preds) {
      const std::uint64_t s = os.cols().succ_count.acc_before(p.pos);
      std::uint64_t before = 0;
      for (const auto& e : p.succ) before += e.id < new_id ? 1 : 0;
      updates.push_back(SuccInsert{inc, new_id, p.pos, p.succ.size(), s + before});
      for (auto& mo : m.ops)
        if (mo.id == p.id) {
          mo.succ.push_back(SuccEntry{new_id, inc});
          std::sort(mo.succ.begin(), mo.succ.end(),
                    [](const SuccEntry& a, const SuccEntry& b) { return a.id < b.id; });
        }
    }
    std::sort(updates.begin(), updates.end(),
              [](const SuccInsert& a, const SuccInsert& b) { return a.pos < b.pos; });
    os.add_succ(updates);
  }

  void record(const TxOp& tx, plait::ScalarValue value) {
    m.ops.push_back(ModelOp{tx.id, tx.obj, tx.key, tx.insert, tx.action, std::move(value), {}});
    if (auto info = tx.obj_info()) m.objects[ObjId{tx.id}] = info->obj_type;
  }

  static Action make_action(ObjType t) {
    switch (t) {
      case ObjType::Map:
        return Action::MakeMap;
      case ObjType::List:
        return Action::MakeList;
      case ObjType::Text:
        return Action::MakeText;
      default:
        return Action::MakeTable;
    }
  }

  TxOp tx(ObjId obj, Key key, bool insert, Action action, const plait::ScalarValue& v) {
    TxOp t;
    t.id = next_id();
    t.obj = obj;
    t.key = std::move(key);
    t.insert = insert;
    t.action = action;
    t.value = op_set2::ScalarValue::from_public(v);
    return t;
  }

  // Put (or make, when make is given) under a map key; keep_preds < 1 leaves some conflicts.
  OpId put(ObjId obj, const std::string& key, const plait::ScalarValue& v,
           std::optional<ObjType> make = std::nullopt, bool overwrite_all = true) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    std::vector<Op> preds = found.ops;
    if (!overwrite_all && !preds.empty()) preds.pop_back();
    TxOp t = tx(obj, key, false, make ? make_action(*make) : Action::Set,
                make ? plait::ScalarValue() : v);
    os.insert<TxOp>(found.end_pos, std::span<const TxOp>(&t, 1));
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

  bool increment(ObjId obj, const std::string& key, std::int64_t by) {
    FoundOps found = os.seek_ops_by_map_key(obj, key);
    if (found.ops.empty() || !found.ops.back().is_counter()) return false;
    TxOp t = tx(obj, key, false, Action::Increment, plait::ScalarValue::int_(by));
    os.insert<TxOp>(found.end_pos, std::span<const TxOp>(&t, 1));
    record(t, plait::ScalarValue::int_(by));
    supersede({found.ops.back()}, t.id, by);
    os.update_top(found.range.start, found.end_pos + 1);
    return true;
  }

  OpId insert_at(ObjId obj, std::uint64_t index, const plait::ScalarValue& v, bool text_units,
                 std::optional<ObjType> make = std::nullopt) {
    auto ip = os.seek_insert_pos(obj, index, text_units);
    STRATA_CHECK(ip.has_value(), "test insert beyond the sequence");
    TxOp t = tx(obj, ip->key, true, make ? make_action(*make) : Action::Set,
                make ? plait::ScalarValue() : v);
    os.insert<TxOp>(ip->pos, std::span<const TxOp>(&t, 1));
    record(t, make ? plait::ScalarValue() : v);
    auto& order = m.order[obj];
    auto at = ip->key.is_head() ? order.begin()
                                : std::find(order.begin(), order.end(), ip->key) + 1;
    order.insert(at, ElemId{t.id});
    return t.id;
  }

  void delete_at(ObjId obj, std::uint64_t index, bool text_units) {
    FoundOps found = os.seek_ops_by_index(obj, index, text_units);
    if (found.ops.empty()) return;
    supersede(found.ops, next_id(), std::nullopt);
    os.update_top(found.range.start, found.range.end);
  }

  void set_at(ObjId obj, std::uint64_t index, const plait::ScalarValue& v) {
    FoundOps found = os.seek_ops_by_index(obj, index, false);
    if (found.ops.empty()) return;
    TxOp t = tx(obj, found.ops.front().elem(), false, Action::Set, v);
    os.insert<TxOp>(found.end_pos, std::span<const TxOp>(&t, 1));
    record(t, v);
    supersede(found.ops, t.id, std::nullopt);
    os.update_top(found.range.start, found.end_pos + 1);
  }
};

}  // namespace plait::test
