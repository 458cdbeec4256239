#include "plait/engine/hydrate/hydrate.h"

#include "plait/engine/iter/top_op_iter.h"

namespace plait::hydrate {

namespace {

iter::TopOpIter winners(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  return ops.top_ops(obj, clock ? std::optional<Clock>(*clock) : std::nullopt);
}

Value hydrate_op(const op_set2::OpSet& ops, const op_set2::Op& op, const Clock* clock) {
  const ObjId child{op.id};
  switch (op.action) {
    case op_set2::Action::MakeMap:
    case op_set2::Action::MakeTable:
      return hydrate_map(ops, child, clock);
    case op_set2::Action::MakeList:
      return hydrate_list(ops, child, clock);
    case op_set2::Action::MakeText:
      return hydrate_text(ops, child, clock);
    default:
      // A set, or any other action a received change left visible under a key: its scalar.
      return Value(op.value.to_public());
  }
}

}  // namespace

Value hydrate_obj(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  switch (ops.object_type(obj).value_or(ObjType::Map)) {
    case ObjType::Map:
    case ObjType::Table:
      return hydrate_map(ops, obj, clock);
    case ObjType::List:
      return hydrate_list(ops, obj, clock);
    case ObjType::Text:
      break;
  }
  return hydrate_text(ops, obj, clock);
}

Value hydrate_map(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  Map out;
  auto it = winners(ops, obj, clock);
  while (auto op = it.next())
    out.insert(ops.key_to_string(op->key), hydrate_op(ops, *op, clock), op->conflict);
  return Value(std::move(out));
}

Value hydrate_list(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  List out;
  auto it = winners(ops, obj, clock);
  while (auto op = it.next()) {
    if (op->action == op_set2::Action::Mark) continue;
    out.push(hydrate_op(ops, *op, clock), op->conflict);
  }
  return Value(std::move(out));
}

Value hydrate_text(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  return Value::text(ops.text_encoding(), ops.text(obj, clock));
}

}  // namespace plait::hydrate
