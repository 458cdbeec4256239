#include "plait/engine/iter/diff_iter.h"

namespace plait::iter {

DiffIter::DiffIter(const op_set2::OpSet& ops, const ObjId& obj, ViewClocks clocks)
    : ops_(ops), clocks_(std::move(clocks)) {
  if (auto typ = ops_.object_type(obj)) pending_.emplace(obj, *typ);
}

std::optional<DiffIter::Raw> DiffIter::open(const ObjId& obj, ObjType typ) {
  current_ = obj;
  const auto range = ops_.scope_to_obj(obj);
  switch (typ) {
    case ObjType::Map:
    case ObjType::Table: {
      walking_ = Walking::Map;
      const bool moves = maps_ && can_move(maps_to_, range);
      maps_to_ = range.end;
      if (!moves) {
        maps_.emplace(ops_, range, clocks_);
        return advance();
      }
      if (auto d = maps_->shift_next(range)) return Raw(std::move(*d));
      return std::nullopt;
    }
    case ObjType::List: {
      walking_ = Walking::List;
      const bool moves = lists_ && can_move(lists_to_, range);
      lists_to_ = range.end;
      if (!moves) {
        lists_.emplace(ops_, range, clocks_);
        return advance();
      }
      if (auto d = lists_->shift_next(range)) return Raw(std::move(*d));
      return std::nullopt;
    }
    case ObjType::Text: {
      walking_ = Walking::Text;
      const bool moves = texts_ && can_move(texts_to_, range);
      texts_to_ = range.end;
      if (moves)
        texts_->reset_range(range);
      else
        texts_.emplace(ops_, range, clocks_);
      return advance();
    }
  }
  return std::nullopt;
}

std::optional<DiffIter::Raw> DiffIter::advance() {
  switch (walking_) {
    case Walking::Map:
      if (auto d = maps_->next()) return Raw(std::move(*d));
      return std::nullopt;
    case Walking::List:
      if (auto d = lists_->next()) return Raw(std::move(*d));
      return std::nullopt;
    case Walking::Text:
      if (auto d = texts_->next()) return Raw(std::move(*d));
      return std::nullopt;
    case Walking::Nothing:
      break;
  }
  return std::nullopt;
}

void DiffIter::found_child(const ObjId& child, ObjType typ, Prop prop) {
  pending_.insert_or_assign(child, typ);
  parents_.insert_or_assign(child, std::pair{std::move(prop), current_});
}

DiffIterItem DiffIter::emit(Raw raw) {
  if (const auto* d = std::get_if<KeyDiff>(&raw)) {
    if (d->kind != DiffKind::Delete && d->value.is_object())
      found_child(ObjId{d->id}, d->value.obj_type(), Prop(d->key));
  } else if (const auto* l = std::get_if<ListDiffItem>(&raw)) {
    if (l->diff.kind != DiffKind::Delete && l->diff.value.is_object())
      found_child(ObjId{l->diff.id}, l->diff.value.obj_type(),
                  Prop(static_cast<std::size_t>(l->index)));
  } else if (const auto* b = std::get_if<BlockSpan>(&std::get<SpanDiffItem>(raw));
             b && b->state != SpanState::Removed) {
    found_child(b->obj, ObjType::Map, Prop(static_cast<std::size_t>(b->index)));
  }
  return DiffIterItem{current_, std::move(raw)};
}

std::optional<DiffIterItem> DiffIter::next() {
  for (;;) {
    if (auto raw = advance()) return emit(std::move(*raw));
    if (pending_.empty()) {
      walking_ = Walking::Nothing;
      return std::nullopt;
    }
    auto [obj, typ] = *pending_.begin();
    pending_.erase(pending_.begin());
    if (auto first = open(obj, typ)) return emit(std::move(*first));
  }
}

}  // namespace plait::iter
