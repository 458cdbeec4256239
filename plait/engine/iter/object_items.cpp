#include "plait/engine/iter/object_items.h"

#include <optional>

#include "plait/engine/op_set2/op_iter.h"

namespace plait::iter {

namespace {

Value value_of(const op_set2::Op& op) {
  switch (op.action) {
    case op_set2::Action::MakeMap:
      return Value(ObjType::Map);
    case op_set2::Action::MakeList:
      return Value(ObjType::List);
    case op_set2::Action::MakeText:
      return Value(ObjType::Text);
    case op_set2::Action::MakeTable:
      return Value(ObjType::Table);
    default:
      return Value(op.value.to_public());
  }
}

// Calls emit(winner, visible count) for each key group of the object's rows with a visible op.
template <class Emit>
void for_each_group(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock, Emit emit) {
  const auto r = ops.scope_to_obj(obj);
  op_set2::OpIter it(ops.cols(), r.start, r.end);
  op_set2::Op winner;  // valid while visible > 0
  std::size_t visible = 0;
  std::optional<op_set2::KeyRef> group;
  auto flush = [&] {
    if (visible > 0) emit(winner, visible);
    visible = 0;
  };
  while (auto op = it.next()) {
    const op_set2::KeyRef key = op->key.is_map() ? op->key : op_set2::KeyRef(op->elem());
    if (!group || !(*group == key)) {
      flush();
      group = key;
    }
    if (op->scope_to_clock(clock)) {
      ++visible;
      winner = std::move(*op);  // the last visible op wins
    }
  }
  flush();
}

}  // namespace

std::vector<MapItem> map_items(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  std::vector<MapItem> out;
  for_each_group(ops, obj, clock, [&](const op_set2::Op& op, std::size_t visible) {
    out.push_back(MapItem{std::string(op.key.key_str()), value_of(op), op.id, visible > 1});
  });
  return out;
}

std::vector<ListItem> list_items(const op_set2::OpSet& ops, const ObjId& obj, const Clock* clock) {
  std::vector<ListItem> out;
  const bool text = ops.object_type(obj) == ObjType::Text;
  std::uint64_t index = 0;
  for_each_group(ops, obj, clock, [&](const op_set2::Op& op, std::size_t visible) {
    if (op.action == op_set2::Action::Mark) return;
    out.push_back(ListItem{index, value_of(op), op.id, visible > 1});
    if (!text)
      ++index;
    else if (op.value.is(ScalarKind::Str))
      index += width(ops.text_encoding(), op.value.as_str());
    else
      index += width(ops.text_encoding(), "\xEF\xBF\xBC");
  });
  return out;
}

}  // namespace plait::iter
