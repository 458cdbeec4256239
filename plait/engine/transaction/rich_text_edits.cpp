// The rich-text writes of a transaction: block markers and marks.
#include <algorithm>
#include <limits>

#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/transaction/transaction_inner.h"
#include "strata/check.h"
#include "strata/pack.h"

namespace plait::transaction {

strata::expected<ExId, PlaitError> TransactionInner::split_block(Plait& doc, patches::PatchLog& log, const ExId& text,
                                                                 std::size_t index) {
  auto meta = resolve(doc, text);
  if (!meta) return strata::unexpected(meta.error());
  if (meta->typ != ObjType::Text) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  auto& os = doc.op_set_mut();
  auto at = os.seek_insert_pos(meta->id, index, true, scope_ptr());
  if (!at) return strata::unexpected(PlaitError::invalid_index(at.error().index));
  auto id = next_id();
  if (!id) return strata::unexpected(id.error());
  op_set2::TxOp op;
  op.id = *id;
  op.obj = meta->id;
  op.key = at->key;
  op.insert = true;
  op.action = op_set2::Action::MakeMap;
  op.index = at->index;  // behind a wide character the index falls inside
  op.pos = at->pos;
  op.obj_type = ObjType::Text;
  os.insert<op_set2::TxOp>(op.pos, std::span<const op_set2::TxOp>(&op, 1));
  // A marker shows as the map it is, not as a splice of U+FFFC.
  if (log.is_active()) log.insert(meta->id, op.index, Value(ObjType::Map), op.id, false);
  const OpId made = op.id;
  add_op(std::move(op));
  return doc.id_to_exid(made);
}

strata::expected<void, PlaitError> TransactionInner::join_block(Plait& doc, patches::PatchLog& log, const ExId& text,
                                                                std::size_t index) {
  auto meta = resolve(doc, text);
  if (!meta) return strata::unexpected(meta.error());
  if (meta->typ != ObjType::Text) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  auto& os = doc.op_set_mut();
  op_set2::FoundOps found = os.seek_ops_by_index(meta->id, index, true, scope_ptr());
  const auto elem = op_set2::OpSet::last_elem_id(found.ops);
  if (!elem) return strata::unexpected(PlaitError::invalid_index(index));
  auto id = next_id();
  if (!id) return strata::unexpected(id.error());
  // Whatever element is there goes. Every visible op of it is overwritten, so an element
  // whose value was put over also disappears, as the logged DeleteSeq says.
  op_set2::TxOp op;
  op.id = *id;
  op.obj = meta->id;
  op.key = *elem;
  op.action = op_set2::Action::Delete;
  // The element goes whole, from where it begins: an index inside a wide character names
  // that character, and all of its units go.
  op.index = found.index;
  op.obj_type = ObjType::Text;
  const std::uint64_t units =
      op_set2::base_width_of(found.ops.back().action, found.ops.back().value, true, doc.text_encoding());
  for (const op_set2::Op& f : found.ops) op.pred.push_back(f.id);
  enter(doc, op, found.ops, found.range);
  if (log.is_active() && units > 0) log.delete_seq(meta->id, op.index, units);
  add_op(std::move(op));
  return {};
}

strata::expected<void, PlaitError> TransactionInner::mark(Plait& doc, patches::PatchLog& log, const ExId& text,
                                                          const marks::Mark& mark, ExpandMark expand) {
  auto meta = resolve(doc, text);
  if (!meta) return strata::unexpected(meta.error());
  if (meta->typ != ObjType::Text) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  if (expand == ExpandMark::None && mark.start == mark.end) return {};
  // Both ops or neither: a begin left alone would mark the rest of the text.
  const std::uint64_t len = doc.op_set().length(meta->id, scope_ptr());
  if (mark.start > len) return strata::unexpected(PlaitError::invalid_index(mark.start));
  if (mark.end > len || mark.end < mark.start) return strata::unexpected(PlaitError::invalid_index(mark.end));
  if (start_op_ + pending_ops() + 1 > std::numeric_limits<std::uint32_t>::max())
    return strata::unexpected(
        PlaitError::encoding(strata::PackError::counter_out_of_range(start_op_ + pending_ops() + 1)));
  const bool before = expand == ExpandMark::Before || expand == ExpandMark::Both;
  const bool after = expand == ExpandMark::After || expand == ExpandMark::Both;
  auto begin = do_insert(doc, log, *meta, true, mark.start, types::MarkBegin{before, MarkData{mark.name, mark.value}});
  if (!begin) return strata::unexpected(begin.error());
  // The edges as placed: one inside a wide character goes behind it.
  const std::uint64_t start = operations_.back().index;
  std::uint64_t end = start;
  if (mark.end <= start) {
    // Over nothing (also a range inside one wide character, whose begin went behind it), the
    // end goes right after its begin. By the expansion rule alone a begin without expand is no
    // anchor, so the end would land before its begin and the mark would never close:
    // everything after it would be marked.
    auto& os = doc.op_set_mut();
    const auto row = os.find_op_id(*begin);
    STRATA_CHECK(row.has_value(), "a mark begin just made is not in the op set");
    auto payload = types::into_action_value(types::MarkEnd{after});
    op_set2::TxOp op;
    op.id = OpId::make(begin->counter + 1, actor_);
    op.obj = meta->id;
    op.key = ElemId{*begin};
    op.insert = true;
    op.action = payload.action;
    op.expand = payload.expand;
    op.index = start;
    op.pos = *row + 1;
    op.obj_type = ObjType::Text;
    os.insert<op_set2::TxOp>(op.pos, std::span<const op_set2::TxOp>(&op, 1));
    add_op(std::move(op));
  } else {
    auto made = do_insert(doc, log, *meta, true, mark.end, types::MarkEnd{after});
    if (!made) return strata::unexpected(made.error());
    end = operations_.back().index;
  }
  if (log.is_active()) log.mark(meta->id, start, end - start, patches::MarkSet{{mark.name, mark.value}});
  return {};
}

}  // namespace plait::transaction
