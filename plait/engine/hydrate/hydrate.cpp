#include "plait/engine/hydrate/hydrate.h"

#include <vector>

#include "plait/engine/iter/top_op_iter.h"
#include "plait/engine/iter/value_width.h"

namespace plait::hydrate {

namespace {

// An object still to fill in, and the place in the tree that waits for it. Objects are filled
// from an explicit list, not by recursion: a document may nest as deep as its bytes allow.
struct Pending {
  ObjId obj;
  ObjType type;
  Value* slot;
};

iter::TopOpIter winners(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  return ops.top_ops(obj, clock ? std::optional<Clock>(*clock) : std::nullopt);
}

std::optional<ObjType> made_type(op_set2::Action a) {
  switch (a) {
    case op_set2::Action::MakeMap:
    case op_set2::Action::MakeTable:
      return ObjType::Map;
    case op_set2::Action::MakeList:
      return ObjType::List;
    case op_set2::Action::MakeText:
      return ObjType::Text;
    default:
      return std::nullopt;
  }
}

Value text_of(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  const TextEncoding enc = ops.text_encoding();
  if (enc != TextEncoding::GraphemeCluster) return Value::text(enc, ops.text(obj, clock));
  // Positions count each element by its own clusters, and a cluster may reach across elements
  // (a letter, then an accent as the next element): the text is built element by element, as
  // patches build it, not cut into clusters whole.
  ConcreteTextValue text("", enc);
  auto it = winners(ops, obj, clock);
  while (auto op = it.next()) {
    if (op->action == op_set2::Action::Mark) continue;
    text.splice(text.len(), op->value.is(ScalarKind::Str) ? op->value.as_str() : iter::kObjectReplacement);
  }
  return Value(std::move(text));
}

// The value an op shows: its scalar, or an empty map or list that child names, to be filled
// later (a text is read at once: it holds no objects).
Value shown(const op_set2::OpSet& ops, const op_set2::Op& op, const Clock* clock, std::optional<ObjType>& child) {
  child = made_type(op.action);
  if (!child) return Value(op.value.to_public());  // a set, or any other action left visible
  if (*child == ObjType::Text) {
    child.reset();
    return text_of(ops, ObjId{op.id}, clock);
  }
  return *child == ObjType::List ? Value(List{}) : Value::map();
}

// Fills one map or list; its nested objects join the pending list.
void fill(const op_set2::OpSet& ops, const Pending& p, const Clock* clock, std::vector<Pending>& todo) {
  auto it = winners(ops, p.obj, clock);
  std::optional<ObjType> child;
  if (p.type == ObjType::List) {
    List& out = *p.slot->as_list_mut();
    while (auto op = it.next()) {
      if (op->action == op_set2::Action::Mark) continue;
      out.push(shown(ops, *op, clock, child), op->conflict);
      if (child) todo.push_back(Pending{ObjId{op->id}, *child, &*out.get_mut(out.len() - 1)->value});
    }
    return;
  }
  Map& out = *p.slot->as_map_mut();
  while (auto op = it.next()) {
    std::string key = ops.key_to_string(op->key);
    out.insert(key, shown(ops, *op, clock, child), op->conflict);
    if (child) todo.push_back(Pending{ObjId{op->id}, *child, &*out.get_mut(key)->value});
  }
}

// Fills root (a map or a list) and everything below it.
Value walk(const op_set2::OpSet& ops, const ObjId& obj, ObjType type, const Clock* clock) {
  Value root = type == ObjType::List ? Value(List{}) : Value::map();
  // Each slot lies inside a Box, on the heap: it stays put while its container grows.
  std::vector<Pending> todo{Pending{obj, type, &root}};
  while (!todo.empty()) {
    const Pending p = todo.back();
    todo.pop_back();
    fill(ops, p, clock, todo);
  }
  return root;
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
  return walk(ops, obj, ObjType::Map, clock);
}

Value hydrate_list(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  return walk(ops, obj, ObjType::List, clock);
}

Value hydrate_text(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  return text_of(ops, obj, clock);
}

}  // namespace plait::hydrate
