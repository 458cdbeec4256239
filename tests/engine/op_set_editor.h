#pragma once
// Edits an OpSet the way a transaction does: find the ops a new op overwrites, insert the new
// op, record it as their successor, re-decide the key group's winner. Used by the tests'
// driver and by the benchmarks.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/op_set2/op_set.h"
#include "strata/check.h"

namespace plait::test {

using namespace plait::op_set2;

inline TxOp tx_op(OpId id, ObjId obj, Key key, bool insert, Action action, const plait::ScalarValue& v) {
  TxOp t;
  t.id = id;
  t.obj = obj;
  t.key = std::move(key);
  t.insert = insert;
  t.action = action;
  t.value = op_set2::ScalarValue::from_public(v);
  return t;
}

// Records new_id as successor of every op in preds, read from os before the new op's row
// went in (or, for a delete, with no new row).
inline void supersede(OpSet& os, const std::vector<Op>& preds, OpId new_id, std::optional<std::int64_t> inc) {
  std::vector<SuccInsert> updates;
  for (const Op& p : preds) updates.push_back(p.succ_insert(os.cols(), os.id_order(), new_id, inc));
  std::sort(updates.begin(), updates.end(),
            [](const SuccInsert& a, const SuccInsert& b) { return a.pos < b.pos; });
  os.add_succ(updates);
}

class OpSetEditor {
 public:
  explicit OpSetEditor(TextEncoding enc) : os(enc) {}

  OpSet os;
  std::uint32_t counter = 0;
  std::uint32_t actor = 0;

  OpId next_id() { return OpId{++counter, actor}; }

  TxOp tx(ObjId obj, Key key, bool insert, Action action, const plait::ScalarValue& v) {
    return tx_op(next_id(), obj, std::move(key), insert, action, v);
  }

  void insert_row(std::uint64_t pos, const TxOp& t) {
    os.insert<TxOp>(pos, std::span<const TxOp>(&t, 1));
  }

  // Records new_id as successor of every op in preds (rows before the new op's row).
  void supersede(const std::vector<Op>& preds, OpId new_id, std::optional<std::int64_t> inc) {
    test::supersede(os, preds, new_id, inc);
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

  // A new element at a visible index; answers the new op and where it went.
  std::pair<TxOp, InsertPos> insert_at(ObjId obj, std::uint64_t index,
                                       const plait::ScalarValue& v, bool text_units,
                                       std::optional<ObjType> make = std::nullopt) {
    auto ip = os.seek_insert_pos(obj, index, text_units);
    STRATA_CHECK(ip.has_value(), "insert beyond the sequence");
    TxOp t = tx(obj, ip->key, true, make ? make_action(*make) : Action::Set,
                make ? plait::ScalarValue() : v);
    insert_row(ip->pos, t);
    return {std::move(t), std::move(*ip)};
  }

  // Deletes the element at a visible index; answers the ops it removed.
  std::vector<Op> delete_at(ObjId obj, std::uint64_t index, bool text_units) {
    FoundOps found = os.seek_ops_by_index(obj, index, text_units);
    if (found.ops.empty()) return {};
    supersede(found.ops, next_id(), std::nullopt);
    os.update_top(found.range.start, found.range.end);
    return found.ops;
  }
};

}  // namespace plait::test
