/*
 * Loads one object at a time into a queue and hands its entries out from the front, loading the
 * next pending object when the queue runs dry. A child object is recorded when its entry is handed
 * out, not when it is loaded, so parents_ covers just what the caller has already received.
 */
#include "plait/engine/iter/doc_iter.h"


namespace plait::iter {

namespace {

constexpr const char* kPlaceholder = "\xEF\xBF\xBC";

}  // namespace

Value DocItem::value() const {
  if (const auto* m = std::get_if<MapItem>(&item)) return m->value;
  if (const auto* l = std::get_if<ListItem>(&item)) return l->value;
  if (const auto* r = std::get_if<TextRun>(&item)) return Value(ScalarValue::str(r->text));
  return Value(ScalarValue::str(kPlaceholder));
}

std::optional<OpId> DocItem::id() const {
  if (const auto* m = std::get_if<MapItem>(&item)) return m->id;
  if (const auto* l = std::get_if<ListItem>(&item)) return l->id;
  return std::nullopt;
}

DocIter::DocIter(const op_set2::OpSet& ops, const ObjId& obj, std::optional<Clock> clock)
    : ops_(ops), clock_(std::move(clock)) {
  if (auto typ = ops_.object_type(obj)) load(obj, *typ);
}

void DocIter::found_child(const ObjId& child, ObjType typ, Prop prop) {
  pending_.insert_or_assign(child, typ);
  parents_.insert_or_assign(child, std::pair{std::move(prop), current_});
}

void DocIter::load(const ObjId& obj, ObjType typ) {
  current_ = obj;
  const Clock* clock = clock_ ? &*clock_ : nullptr;
  if (typ == ObjType::Map) {
    for (auto& m : map_items(ops_, obj, clock)) queue_.push_back({obj, std::move(m)});
    return;
  }
  if (typ == ObjType::Text) {
    load_text(obj);
    return;
  }
  for (auto& l : list_items(ops_, obj, clock)) queue_.push_back({obj, std::move(l)});
}

void DocIter::load_text(const ObjId& obj) {
  // Unwraps each span so that the item holds the run or block directly.
  for (auto& span : spans(ops_, obj, clock_ ? &*clock_ : nullptr))
    std::visit([&](auto& v) { queue_.push_back({obj, std::move(v)}); }, span);
}

std::optional<DocItem> DocIter::next() {
  // A loop, because a loaded object may have no entries. Loading only on an empty queue also keeps
  // current_ equal to the object of the queued entries, which found_child() records as the
  // container.
  while (queue_.empty()) {
    if (pending_.empty()) return std::nullopt;
    auto [obj, typ] = *pending_.begin();
    pending_.erase(pending_.begin());
    load(obj, typ);
  }
  DocItem out = std::move(queue_.front());
  queue_.pop_front();
  // These pointers look into out, not into the queue, so the pop above leaves them valid.
  if (const auto* m = std::get_if<MapItem>(&out.item); m && m->value.is_object())
    found_child(ObjId{m->id}, m->value.obj_type(), Prop(m->key));
  else if (const auto* l = std::get_if<ListItem>(&out.item); l && l->value.is_object())
    found_child(ObjId{l->id}, l->value.obj_type(), Prop(static_cast<std::size_t>(l->index)));
  else if (const auto* b = std::get_if<Block>(&out.item))
    found_child(b->obj, ObjType::Map, Prop(static_cast<std::size_t>(b->index)));
  return out;
}

}  // namespace plait::iter
