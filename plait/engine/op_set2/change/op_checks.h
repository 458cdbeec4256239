#pragma once
// The checks every received op must pass, on the op as its change carries it: its object was
// made, its key suits the object, the element it names exists in that object and is older,
// its predecessors are older, in order, and name ops of the same object and key. The intake
// runs them on a batch, and a whole saved document runs them on every change it rebuilds, so
// both refuse the same ops with the same words.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "plait/engine/obj_type.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/action.h"

namespace plait::op_set2 {

// An op as its change names it.
struct CheckedOp {
  OpId id;
  ObjId obj;
  bool insert = false;
  Action action = Action::Set;
  bool map_key = false;   // keyed by a string (key), else by an element (elem)
  std::string_view key;
  ElemId elem;
  std::span<const OpId> pred;

  // The element the op belongs to in a sequence: its own when it inserts.
  ElemId own_elem() const { return insert ? ElemId{id} : elem; }
};

// Why the op cannot be applied, or nothing. Names answers type(obj), the type of an object
// made so far (none when nobody made it), and elem_in(obj, elem), whether an insert made that
// element in that object.
template <class Names>
std::optional<std::string> check_op(const CheckedOp& op, Names& names, IdOrder order) {
  if (op.id.counter == 0) return "an op with counter 0";
  const std::optional<ObjType> type = names.type(op.obj);
  if (!type) return "an op on an object nobody made";
  if (op.insert && !op.pred.empty()) return "an insert with predecessors";
  if (op.action == Action::Delete && op.pred.empty()) return "a delete without predecessors";
  for (std::size_t i = 0; i < op.pred.size(); ++i) {
    if (!order.less(op.pred[i], op.id)) return "a predecessor not older than its op";
    if (i > 0 && !order.less(op.pred[i - 1], op.pred[i])) return "predecessors out of order";
  }
  if (!is_sequence(*type)) {
    if (!op.map_key) return "an element key in a map";
    if (op.insert) return "an insert into a map";
    return std::nullopt;
  }
  if (op.map_key) return "a map key in a sequence";
  const ElemId e = op.elem;
  if (op.insert) {
    if (e.is_head()) return std::nullopt;
    if (!order.less(e.id, op.id)) return "an insert after a later element";
    if (!names.elem_in(op.obj, e)) return "an insert after an element that exists nowhere";
    return std::nullopt;
  }
  if (e.is_head()) return "an update of the list head";
  if (!order.less(e.id, op.id)) return "an update older than its element";
  if (!names.elem_in(op.obj, e)) return "an update of an element that exists nowhere";
  return std::nullopt;
}

// Why pred cannot be a predecessor of op, or nothing: it must be an op of the same object and
// map key (or sequence element), and not a deletion.
inline std::optional<std::string> check_pred(const CheckedOp& pred, const CheckedOp& op) {
  if (pred.action == Action::Delete) return "a deletion as predecessor";
  if (!(pred.obj == op.obj)) return "a predecessor in another object";
  if (pred.map_key) {
    if (!op.map_key || op.key != pred.key) return "a predecessor of another key";
  } else if (op.map_key || op.own_elem() != pred.own_elem()) {
    return "a predecessor of another element";
  }
  return std::nullopt;
}

}  // namespace plait::op_set2
