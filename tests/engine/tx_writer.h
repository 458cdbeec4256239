#pragma once
// Writes into an open transaction the way its write operations do: each op enters the
// document's op set (its row, the object it makes, the successor entries of the ops it
// overwrites) and then joins the transaction's pending ops.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plait/engine/transaction/manual_transaction.h"
#include "strata/check.h"
#include "tests/engine/op_set_editor.h"

namespace plait::test {

class TxWriter {
 public:
  explicit TxWriter(transaction::Transaction& tx) : tx_(tx) {}

  OpSet& os() { return tx_.doc().op_set_mut(); }

  // The object that the winning op at a map key made.
  ObjId obj_at(ObjId map, const std::string& key) {
    const auto found = os().seek_ops_by_map_key(map, key);
    STRATA_CHECK(!found.ops.empty(), "no object at the key");
    return ObjId{found.ops.back().id};
  }

  OpId put(ObjId obj, const std::string& key, const plait::ScalarValue& v) {
    const auto found = os().seek_ops_by_map_key(obj, key);
    return enter(found.end_pos, make_op(obj, key, false, Action::Set, v), found.ops, std::nullopt);
  }
  ObjId make(ObjId obj, const std::string& key, ObjType type) {
    const auto found = os().seek_ops_by_map_key(obj, key);
    return ObjId{enter(found.end_pos, make_op(obj, key, false, OpSetEditor::make_action(type), {}), found.ops,
                       std::nullopt)};
  }
  void del(ObjId obj, const std::string& key) {
    const auto found = os().seek_ops_by_map_key(obj, key);
    enter(found.end_pos, make_op(obj, key, false, Action::Delete, {}), found.ops, std::nullopt);
  }
  // Overwrites the counters at the key, leaving them visible.
  void increment(ObjId obj, const std::string& key, std::int64_t by) {
    const auto found = os().seek_ops_by_map_key(obj, key);
    std::vector<Op> counters;
    for (const Op& p : found.ops)
      if (p.is_counter()) counters.push_back(p);
    STRATA_CHECK(!counters.empty(), "no counter at the key");
    enter(found.end_pos, make_op(obj, key, false, Action::Increment, plait::ScalarValue::int_(by)), counters, by);
  }

  // A new element at a visible index; make gives it a new object instead of v.
  OpId insert(ObjId obj, std::uint64_t index, const plait::ScalarValue& v, std::optional<ObjType> make = std::nullopt) {
    const bool text = os().object_type(obj) == ObjType::Text;
    auto at = os().seek_insert_pos(obj, index, text);
    STRATA_CHECK(at.has_value(), "an insert beyond the sequence");
    TxOp t = make_op(obj, at->key, true, make ? OpSetEditor::make_action(*make) : Action::Set,
                     make ? plait::ScalarValue() : v);
    return enter(at->pos, std::move(t), {}, std::nullopt);
  }
  // One element per code point, each after the last.
  void splice_text(ObjId text, std::uint64_t index, const std::string& chars) {
    for (std::size_t i = 0; i < chars.size();) {
      std::size_t n = 1;
      while (i + n < chars.size() && (static_cast<unsigned char>(chars[i + n]) & 0xC0) == 0x80) ++n;
      const std::string c = chars.substr(i, n);
      insert(text, index, plait::ScalarValue::str(c));
      index += width(os().text_encoding(), c);
      i += n;
    }
  }
  // A mark over [from, to) of a text: a begin and the end that names it.
  void mark(ObjId text, std::uint64_t from, std::uint64_t to, const std::string& name) {
    for (const bool begin : {true, false}) {
      auto at = os().seek_insert_pos(text, begin ? from : to, true);
      TxOp t = make_op(text, at->key, true, Action::Mark,
                       begin ? plait::ScalarValue::boolean(true) : plait::ScalarValue());
      if (begin) t.mark_name = name;
      enter(at->pos, std::move(t), {}, std::nullopt);
    }
  }
  // Sets, or without a value deletes, the element at a visible index.
  void update_at(ObjId obj, std::uint64_t index, std::optional<plait::ScalarValue> v) {
    const bool text = os().object_type(obj) == ObjType::Text;
    const auto found = os().seek_ops_by_index(obj, index, text);
    STRATA_CHECK(!found.ops.empty(), "an update beyond the sequence");
    TxOp t = make_op(obj, found.ops.front().elem(), false, v ? Action::Set : Action::Delete,
                     v.value_or(plait::ScalarValue()));
    enter(found.end_pos, std::move(t), found.ops, std::nullopt);
  }

 private:
  TxOp make_op(ObjId obj, Key key, bool insert, Action action, const plait::ScalarValue& v) {
    const auto id = tx_.inner().next_id();
    STRATA_CHECK(id.has_value(), "op counter beyond 32 bits");
    return tx_op(*id, obj, std::move(key), insert, action, v);
  }

  // The new row goes after every op it overwrites, so their rows stay where the seek found them.
  OpId enter(std::uint64_t pos, TxOp t, const std::vector<Op>& preds, std::optional<std::int64_t> inc) {
    for (const Op& p : preds) t.pred.push_back(p.id);
    os().insert<TxOp>(pos, std::span<const TxOp>(&t, 1));
    supersede(os(), preds, t.id, inc);
    const OpId id = t.id;
    tx_.inner_mut().add_op(std::move(t));
    return id;
  }

  transaction::Transaction& tx_;
};

}  // namespace plait::test
