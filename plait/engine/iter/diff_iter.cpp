/*
 * Runs one walker per kind of object as a single stream. next() drains the current object's
 * walker, then takes the first pending object and has open() aim a walker at its rows. Every item
 * leaves through emit(), which queues the child object it shows, so the walk finds its own work
 * and ends when nothing is pending. open() sets current_ first, because items and parent entries
 * are stamped with it.
 */
#include "plait/engine/iter/diff_iter.h"

namespace plait::iter {

namespace {

// Aims a walker at range: moved on when it was last aimed at rows before it, made anew
// otherwise. True when it was moved.
template <class Walker>
bool move_or_make(std::optional<Walker>& walker, std::uint64_t& walked_to, op_set2::RowRange range,
                  const op_set2::OpSet& ops, const ViewClocks& clocks) {
  // A range starting exactly at the old end still counts as forward: after rows [10, 20), a start
  // of 20 moves the walker, while 15 makes a new one.
  const bool moves = walker && range.start >= walked_to;
  walked_to = range.end;
  if (!moves) walker.emplace(ops, range, clocks);
  return moves;
}

}  // namespace

DiffIter::DiffIter(const op_set2::OpSet& ops, const ObjId& obj, ViewClocks clocks)
    : ops_(ops), clocks_(std::move(clocks)) {
  if (auto typ = ops_.object_type(obj)) pending_.emplace(obj, *typ);
}

std::optional<DiffIter::Raw> DiffIter::open(const ObjId& obj, ObjType typ) {
  current_ = obj;
  const auto range = ops_.scope_to_obj(obj);
  switch (typ) {
    case ObjType::Map:
    case ObjType::Table:
      walking_ = Walking::Map;
      // shift_next() already gives the first item, so this must return without reaching advance()
      // below, which would drop that item.
      if (move_or_make(maps_, maps_to_, range, ops_, clocks_)) {
        if (auto d = maps_->shift_next(range)) return Raw(std::move(*d));
        return std::nullopt;
      }
      break;
    case ObjType::List:
      walking_ = Walking::List;
      if (move_or_make(lists_, lists_to_, range, ops_, clocks_)) {
        if (auto d = lists_->shift_next(range)) return Raw(std::move(*d));
        return std::nullopt;
      }
      break;
    case ObjType::Text:
      walking_ = Walking::Text;
      // Unlike the other two walkers, this one gives no item when moved, so the first comes from
      // advance() below.
      if (move_or_make(texts_, texts_to_, range, ops_, clocks_)) texts_->reset_range(range);
      break;
  }
  return advance();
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
    // The other two alternatives are ruled out by now, so the std::get above cannot throw.
    found_child(b->obj, ObjType::Map, Prop(static_cast<std::size_t>(b->index)));
  }
  return DiffIterItem{current_, std::move(raw)};
}

std::optional<DiffIterItem> DiffIter::next() {
  for (;;) {
    if (auto raw = advance()) return emit(std::move(*raw));
    if (pending_.empty()) {
      // With no walker selected, further calls keep returning nothing.
      walking_ = Walking::Nothing;
      return std::nullopt;
    }
    // Copies the entry, since the erase destroys the original.
    auto [obj, typ] = *pending_.begin();
    pending_.erase(pending_.begin());
    if (auto first = open(obj, typ)) return emit(std::move(*first));
  }
}

}  // namespace plait::iter
