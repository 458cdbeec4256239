#include "plait/engine/iter/diff_iter.h"

namespace plait::iter {

DiffIter::DiffIter(const op_set2::OpSet& ops, const ObjId& obj, ViewClocks clocks)
    : ops_(ops), clocks_(std::move(clocks)) {
  if (auto typ = ops_.object_type(obj)) pending_.emplace(obj, *typ);
}

void DiffIter::open(const ObjId& obj, ObjType typ) {
  current_ = obj;
  const auto range = ops_.scope_to_obj(obj);
  switch (typ) {
    case ObjType::Map:
    case ObjType::Table:
      walker_.emplace<KeyGroupDiff>(ops_, range, clocks_);
      return;
    case ObjType::List:
      walker_.emplace<ListDiff>(ops_, range, clocks_);
      return;
    case ObjType::Text:
      walker_.emplace<SpansDiff>(ops_, range, clocks_);
      return;
  }
}

void DiffIter::found_child(const ObjId& child, ObjType typ, Prop prop) {
  pending_.insert_or_assign(child, typ);
  parents_.insert_or_assign(child, std::pair{std::move(prop), current_});
}

std::optional<DiffIterItem> DiffIter::next() {
  for (;;) {
    std::optional<DiffIterItem> out;
    if (auto* m = std::get_if<KeyGroupDiff>(&walker_)) {
      if (auto d = m->next()) {
        if (d->kind != DiffKind::Delete && d->value.is_object())
          found_child(ObjId{d->id}, d->value.obj_type(), Prop(d->key));
        out = DiffIterItem{current_, std::move(*d)};
      }
    } else if (auto* l = std::get_if<ListDiff>(&walker_)) {
      if (auto d = l->next()) {
        if (d->diff.kind != DiffKind::Delete && d->diff.value.is_object())
          found_child(ObjId{d->diff.id}, d->diff.value.obj_type(),
                      Prop(static_cast<std::size_t>(d->index)));
        out = DiffIterItem{current_, std::move(*d)};
      }
    } else if (auto* s = std::get_if<SpansDiff>(&walker_)) {
      if (auto d = s->next()) {
        if (auto* b = std::get_if<BlockSpan>(&*d); b && b->state != SpanState::Removed)
          found_child(b->obj, ObjType::Map, Prop(static_cast<std::size_t>(b->index)));
        out = DiffIterItem{current_, std::move(*d)};
      }
    }
    if (out) return out;
    if (pending_.empty()) {
      walker_.emplace<std::monostate>();
      return std::nullopt;
    }
    auto [obj, typ] = *pending_.begin();
    pending_.erase(pending_.begin());
    open(obj, typ);
  }
}

}  // namespace plait::iter
