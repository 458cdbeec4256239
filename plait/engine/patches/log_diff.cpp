/*
 * Walks the difference between two views of an object and what lies below it, and records each
 * change as a patch log call. log_diff pulls items from one DiffIter and sends each to the logger
 * for its shape: map key, list element or text span. The logger then picks the call from the
 * item's kind or state, and items with nothing to report log nothing.
 */
#include "plait/engine/patches/log_diff.h"

#include <type_traits>

#include "plait/engine/iter/diff_iter.h"
#include "plait/engine/iter/value_width.h"

namespace plait::patches {

namespace {

using iter::DiffKind;

void log_map(const ObjId& obj, const iter::KeyDiff& d, PatchLog& log) {
  switch (d.kind) {
    case DiffKind::Put:
      log.put_map(obj, d.key, d.value, d.id, d.conflict, d.expose);
      return;
    case DiffKind::Delete:
      log.delete_map(obj, d.key);
      return;
    case DiffKind::Unchanged:
      // The value itself stands, but a counter may have moved or a conflict appeared. The
      // increment is tested first, so an item with n = 2 and conflict set logs just the increment.
      if (d.n != 0)
        log.increment_map(obj, d.key, d.n, d.id);
      else if (d.conflict)
        log.flag_conflict_map(obj, d.key);
      return;
  }
}

void log_list(const ObjId& obj, const iter::ListDiffItem& item, PatchLog& log) {
  const iter::KeyDiff& d = item.diff;
  const auto index = static_cast<std::size_t>(item.index);
  switch (d.kind) {
    case DiffKind::Put:
      // d.put tells a new value at an existing index from a new element, which is logged as an
      // insert and shifts the elements after it.
      if (d.put)
        log.put_seq(obj, index, d.value, d.id, d.conflict, d.expose);
      else
        log.insert(obj, index, d.value, d.id, d.conflict, d.expose);
      return;
    case DiffKind::Delete:
      log.delete_seq(obj, index, 1);
      return;
    case DiffKind::Unchanged:
      if (d.n != 0)
        log.increment_seq(obj, index, d.n, d.id);
      else if (d.conflict)
        log.flag_conflict(obj, Prop(index));
      return;
  }
}

// The marks that differ between two sets: the after value, or null for a mark lifted.
MarkSet changed_marks(const SharedMarkSet& before, const SharedMarkSet& after) {
  // For example, before {a: 1, b: 2} and after {a: 1, c: 3} give {b: null, c: 3}: a is equal and
  // left out, c is new, b was lifted. A null pointer on either side counts as no marks.
  MarkSet out;
  if (after)
    for (const auto& [name, value] : *after) {
      if (!before || !before->contains(name) || !(before->at(name) == value))
        out.emplace(name, value);
    }
  if (before)
    for (const auto& [name, value] : *before)
      if (!after || !after->contains(name)) out.emplace(name, ScalarValue::null());
  return out;
}

void log_span(const ObjId& obj, const iter::SpanDiffItem& item, TextEncoding enc, PatchLog& log) {
  if (const auto* b = std::get_if<iter::BlockSpan>(&item)) {
    const auto index = static_cast<std::size_t>(b->index);
    // A block in the Same state logs nothing. A removed one is deleted by the width of its
    // placeholder in the text encoding, not by 1, as text indexes count encoded units.
    if (b->state == iter::SpanState::Added)
      log.insert(obj, index, Value(ObjType::Map), b->id, false, b->expose);
    else if (b->state == iter::SpanState::Removed)
      log.delete_seq(obj, index, width(enc, iter::kObjectReplacement));
    return;
  }
  const auto& run = std::get<iter::TextSpan>(item);
  const auto index = static_cast<std::size_t>(run.index);
  switch (run.state) {
    case iter::SpanState::Same:
      // Unchanged text is logged only where its marks differ, and then with just the differing
      // ones.
      if (auto marks = changed_marks(run.marks.before(), run.marks.after()); !marks.empty())
        log.mark(obj, index, width(enc, run.text), marks);
      return;
    case iter::SpanState::Added:
      log.splice(obj, index, run.text, run.marks.after());
      return;
    case iter::SpanState::Removed:
      log.delete_seq(obj, index, width(enc, run.text));
      return;
  }
}

}  // namespace

PathMap log_diff(const op_set2::OpSet& ops, const ObjId& obj, iter::ViewClocks clocks, PatchLog& log) {
  if (!log.is_active()) return {};
  iter::DiffIter walk(ops, obj, std::move(clocks));
  while (auto item = walk.next()) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, iter::KeyDiff>)
            log_map(item->obj, x, log);
          else if constexpr (std::is_same_v<T, iter::ListDiffItem>)
            log_list(item->obj, x, log);
          else
            log_span(item->obj, x, ops.text_encoding(), log);
        },
        item->item);
  }
  // Taken after the loop, once the walk has met every object.
  return walk.take_parents();
}

}  // namespace plait::patches
