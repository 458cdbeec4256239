// The sequence edits of a transaction: one inserted element, splices of lists and texts, and
// objects inserted as elements.
#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>

#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/trace.h"
#include "plait/engine/transaction/element_ends.h"
#include "plait/engine/transaction/transaction_inner.h"
#include "strata/check.h"
#include "strata/pack.h"

namespace plait::transaction {

namespace {

using op_set2::Action;

// The lists of a deletion's walk and its successor updates, kept by the thread from one
// deletion to the next; a large deletion's room is given back.
struct DeletionScratch {
  op_set2::VisibleElements found;
  std::vector<op_set2::SuccInsert> updates;
  void release_if_large() {
    constexpr std::size_t kKeepItems = 1024;
    if (found.ops.capacity() > kKeepItems || found.elems.capacity() > kKeepItems ||
        found.runs.capacity() > kKeepItems || updates.capacity() > kKeepItems)
      *this = DeletionScratch{};
  }
};

DeletionScratch& deletion_scratch() {
  thread_local DeletionScratch scratch;
  return scratch;
}

// The bytes of one typed element, shared by its op. The thread's last such buffer is written
// over once no op holds it (its transaction is over): a keystroke then allocates nothing for
// its character. A buffer still held, or text too long to keep, gets one of its own.
std::shared_ptr<const std::vector<std::uint8_t>> element_bytes(std::string_view text) {
  constexpr std::size_t kKeepBytes = 64;
  thread_local std::shared_ptr<std::vector<std::uint8_t>> spare;
  if (text.size() > kKeepBytes) return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
  if (spare && spare.use_count() == 1) {
    // The last holder may have let go on another thread: its reads come before these writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    spare->assign(text.begin(), text.end());
  } else {
    spare = std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
  }
  return spare;
}

// How many places behind the caret a run of typing keeps.
constexpr std::size_t kCaretSteps = 32;

// The keys of the deletes a splice made: ops of their own, or one run of deletes.
struct DeletedKeys {
  std::span<const op_set2::TxOp> ops;
  std::span<const ElemId> run;
  std::size_t size() const { return ops.size() + run.size(); }
  const ElemId& operator[](std::size_t i) const {
    return i < ops.size() ? std::get<ElemId>(ops[i].key) : run[i - ops.size()];
  }
};

// Moves the caret past the elements deleted (each delete op's key, in order, `deleted` units
// from index p on): unmoved when they all follow it; to a lower index when they all precede
// its element; back to a place the run passed when they are the run's last elements (a
// backspace). Answers false where it cannot tell, and the caret is then of no use.
bool caret_after_delete(op_set2::Caret& caret, std::uint64_t p, std::uint64_t deleted, const DeletedKeys& deletes) {
  if (deleted == 0 || p >= caret.at.index) return true;
  const auto gone = [&](const ElemId& e) {
    for (std::size_t i = 0; i < deletes.size(); ++i)
      if (deletes[i] == e) return true;
    return false;
  };
  // Rows before the caret gained successors, or may have: their count is read again.
  caret.entries_before.reset();
  if (!gone(caret.at.key)) {
    // Every deleted element lies before the caret's own: rows stay, units before it drop.
    if (p + deleted > caret.at.index) return false;
    caret.at.index -= deleted;
    caret.behind.clear();
    return true;
  }
  const std::size_t k = deletes.size();
  if (k == 0 || k > caret.behind.size()) return false;
  // The deleted elements must be the run's last k: the keys of the last k - 1 places behind
  // the caret and the caret's own, in order.
  const std::size_t back = caret.behind.size() - k;
  for (std::size_t i = 0; i < k; ++i) {
    const ElemId& typed = i + 1 == k ? caret.at.key : caret.behind[back + i + 1].key;
    if (deletes[i] != typed) return false;
  }
  const op_set2::CaretStep step = caret.behind[back];
  if (step.index != p || caret.at.index != p + deleted) return false;
  caret.behind.resize(back);
  caret.at = step;
  return true;
}

}  // namespace

strata::expected<OpId, PlaitError> TransactionInner::do_insert(Plait& doc, patches::PatchLog& log,
                                                               const ObjMeta& obj, bool is_text,
                                                               std::size_t index, types::OpType op_type) {
  if (auto error = refused(op_type)) return strata::unexpected(std::move(*error));
  auto id = next_id();
  if (!id) return strata::unexpected(id.error());
  auto& os = doc.op_set_mut();
  auto at = os.seek_insert_pos(obj.id, index, is_text, scope_ptr());
  if (!at) return strata::unexpected(PlaitError::invalid_index(at.error().index));
  auto payload = types::into_action_value(op_type);
  op_set2::TxOp op;
  op.id = *id;
  op.obj = obj.id;
  op.key = at->key;
  op.insert = true;
  op.action = payload.action;
  op.value = std::move(payload.value);
  op.mark_name = std::move(payload.mark_name);
  op.expand = payload.expand;
  // Where it went: an index inside a wide character puts it behind that character.
  op.index = at->index;
  op.pos = at->pos;
  op.obj_type = obj.typ;
  os.insert<op_set2::TxOp>(op.pos, std::span<const op_set2::TxOp>(&op, 1));
  if (log.is_active()) log_op(doc.text_encoding(), log, op, marks_in_force(at->marks));
  const OpId made = op.id;
  add_op(std::move(op));
  return made;
}

strata::expected<void, PlaitError> TransactionInner::inner_splice(Plait& doc, patches::PatchLog& log,
                                                                  SpliceArgs args) {
  auto& os = doc.op_set_mut();
  const TextEncoding enc = doc.text_encoding();
  const bool text_units = args.text.has_value();
  std::size_t index = args.index;
  std::size_t del = 0;
  if (args.del < 0) {
    const auto back = static_cast<std::size_t>(-(args.del + 1)) + 1;
    if (back > index) return strata::unexpected(PlaitError::invalid_index(index));
    index -= back;
    del = back;
  } else {
    del = static_cast<std::size_t>(args.del);
  }

  // The text form's characters come from a text already checked.
  if (!text_units)
    for (const plait::ScalarValue& value : args.values)
      if (auto error = refused(value)) return strata::unexpected(std::move(*error));

  std::uint64_t inserted = 0;
  // Where the run went: an index inside a wide character puts it behind that character.
  std::uint64_t run_at = index;
  // The text form's characters are one run record; other values an op each.
  std::vector<std::uint32_t> ends;
  // A lone character (a keystroke) is one element in every encoding, ending with the text.
  const bool one_char = text_units && !args.text->empty() && args.text->size() <= 4 &&
                        std::count_if(args.text->begin(), args.text->end(), [](char c) {
                          return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                        }) == 1;
  if (text_units && !args.text->empty() && !one_char) ends = element_ends(*args.text, enc);
  const std::size_t count = one_char ? 1 : text_units ? ends.size() : args.values.size();
  const auto end_of = [&](std::size_t i) {
    return one_char ? static_cast<std::uint32_t>(args.text->size()) : ends[i];
  };
  if (count > 0) {
    // Every id of the run must fit before the first op goes in.
    const std::uint64_t last = start_op_ + pending_ops() + count - 1;
    if (last > std::numeric_limits<std::uint32_t>::max())
      return strata::unexpected(PlaitError::encoding(strata::PackError::counter_out_of_range(last)));
    // Typing on where the last insert left off needs no search (marks aside, which place an
    // insert by their expansion; nor under a scope, which reads at other heads). A caret is
    // kept only while the document holds no marks.
    const op_set2::Caret* caret = os.caret();
    const bool at_caret = !scope_ && caret && caret->obj == args.obj.id && caret->at.index == index &&
                          caret->text_units == text_units;
    const bool no_marks = at_caret || (!scope_ && os.cols().index.mark.data().is_all_null());
    auto at = at_caret ? strata::expected<op_set2::InsertPos, op_set2::InvalidIndex>(
                             op_set2::InsertPos{caret->at.pos, caret->at.key, caret->at.index})
                       : os.seek_insert_pos(args.obj.id, index, text_units, scope_ptr());
    if (!at) return strata::unexpected(PlaitError::invalid_index(at.error().index));
    run_at = at->index;
    // The deletes that follow (a pasted run over a selection) go in the pending list.
    std::size_t delete_room = scope_ ? 0 : del;
    if (delete_room > 64) delete_room = std::min<std::uint64_t>(del, os.length(args.obj.id));
    const OpId first_id = OpId::make(start_op_ + pending_ops(), actor_);
    const op_set2::TxRun* text_run = nullptr;
    std::span<const op_set2::TxOp> run;
    // A run of characters is one record; a lone character (a keystroke) an op, as other values.
    if (text_units && count > 1) {
      reserve_ops(delete_room);
      op_set2::TxRun& r = runs_.emplace_back();
      r.first = first_id;
      r.obj = args.obj.id;
      r.key = at->key;
      r.text = std::make_shared<const std::vector<std::uint8_t>>(args.text->begin(), args.text->end());
      r.ends = std::move(ends);
      r.pos = at->pos;
      r.index = run_at;
      r.obj_type = args.obj.typ;
      run_ops_ += r.size();
      if (enc == TextEncoding::GraphemeCluster) {
        for (std::size_t i = 0; i < r.size(); ++i) inserted += r.width(i, enc);
      } else {
        inserted = width(enc, *args.text);
      }
      os.insert_run(r);
      text_run = &r;
      if (log.is_active()) log.splice(args.obj.id, run_at, std::string(*args.text), marks_in_force(at->marks));
    } else {
      // The run is made in the pending list itself, with room for the deletes: a long run is
      // neither copied nor moved again.
      reserve_ops(count + delete_room);
      const std::size_t first = operations_.size();
      std::shared_ptr<const std::vector<std::uint8_t>> text_bytes;
      if (text_units) text_bytes = element_bytes(*args.text);
      for (std::size_t i = 0; i < count; ++i) {
        op_set2::TxOp& op = operations_.emplace_back();
        op.id = OpId::make(first_id.counter + i, actor_);
        op.obj = args.obj.id;
        op.key = i == 0 ? at->key : ElemId{operations_[first + i - 1].id};
        op.insert = true;
        op.action = Action::Set;
        op.value = text_units ? op_set2::ScalarValue::str_in(text_bytes, i == 0 ? 0 : end_of(i - 1),
                                                             end_of(i) - (i == 0 ? 0 : end_of(i - 1)))
                              : op_set2::ScalarValue::from_public(args.values[i]);
        op.pos = at->pos + i;
        op.obj_type = args.obj.typ;
        inserted += op.base_width(text_units, enc);
      }
      run = std::span<const op_set2::TxOp>(operations_.data() + first, count);
      os.insert<op_set2::TxOp>(at->pos, run);
      if (log.is_active() && text_units) {
        log.splice(args.obj.id, run_at, std::string(*args.text), marks_in_force(at->marks));
      } else if (log.is_active()) {
        for (std::size_t i = 0; i < count; ++i)
          log.insert(args.obj.id, run_at + i, Value(run[i].value.to_public()), run[i].id, false);
      }
    }
    // Element i's id and width, whichever way the run is kept.
    const auto id_of = [&](std::size_t i) { return OpId::make(first_id.counter + i, actor_); };
    const auto width_of = [&](std::size_t i) {
      return text_run ? text_run->width(i, enc) : run[i].base_width(text_units, enc);
    };
    // A new element has no children, so the next one typed right behind the run follows it.
    // The places before it are kept for taking the run back.
    // The caret is written over in place: typing on keeps its places behind and its count of
    // successor entries (the new rows have none).
    if (no_marks && at->marks.empty()) {
      const std::uint64_t begins = run_at;
      op_set2::Caret& next = os.caret_storage();
      if (!at_caret) {
        next.obj = args.obj.id;
        next.text_units = text_units;
        next.behind.clear();
        next.entries_before.reset();
      }
      // The places behind the run's elements but its last, of which only the newest are kept
      // (the oldest go in a batch once twice as many gather).
      const std::size_t from = count > kCaretSteps ? count - kCaretSteps : 0;
      if (from == 0) {
        next.behind.push_back({at->pos, at->key, begins});
      } else {
        next.behind.clear();
      }
      const std::size_t steps_from = next.behind.size();
      std::uint64_t units = begins + inserted;
      for (std::size_t i = count - 1; i > from; --i) {
        units -= width_of(i);
        next.behind.push_back({at->pos + i, ElemId{id_of(i - 1)}, units});
      }
      std::reverse(next.behind.begin() + static_cast<std::ptrdiff_t>(steps_from), next.behind.end());
      if (next.behind.size() > 2 * kCaretSteps)
        next.behind.erase(next.behind.begin(), next.behind.end() - static_cast<std::ptrdiff_t>(kCaretSteps));
      next.at = {at->pos + count, ElemId{id_of(count - 1)}, begins + inserted};
      os.keep_caret();
    }
  }

  // Deleting from behind the inserted run, so that it survives. Under a scope each element keeps its own seek (its
  // winner is decided again at the scope's heads), which finds the next element at the same
  // place, as the one before it is gone.
  std::uint64_t p = run_at + inserted;
  std::uint64_t deleted = 0;
  // The caret, which the deletes drop, is kept again where they leave it.
  const std::size_t deletes_from = operations_.size();
  const std::size_t delete_runs_from = deletes_.size();
  const bool caret_here = del > 0 && !scope_ && os.caret() && os.caret()->obj == args.obj.id &&
                          os.caret()->text_units == text_units;
  if (caret_here) os.drop_caret();
  op_set2::Caret& caret = os.caret_storage();
  if (caret_here && count == 0 && delete_behind_caret(doc, args.obj, caret, p, del)) deleted = del;
  while (deleted < del) {
    // Now (no scope), the whole delete is one walk from the element at p, found without
    // reading its ops; p inside a wide character takes the seek below.
    if (!scope_) {
      const auto at = os.seek_element(args.obj.id, p, text_units);
      if (!at) break;  // past the end: nothing more to delete
      if (at->index == p) {
        auto run = delete_run(doc, args.obj, text_units, p, index, *at, del - deleted);
        if (!run) return strata::unexpected(run.error());
        deleted += *run;
        break;  // the walk ends at the object's end or once del units are gone
      }
    }
    op_set2::FoundOps found = os.seek_ops_by_index(args.obj.id, p, text_units, scope_ptr());
    if (found.ops.empty()) break;  // past the end: nothing more to delete
    const op_set2::Op& last = found.ops.back();
    const std::uint64_t w = op_set2::base_width_of(last.action, last.value, text_units, enc);
    if (found.index < p) {
      // p falls inside a wide character, which stays.
      p = found.index + w;
      continue;
    }
    if (!last.insert && last.key.is_map()) return strata::unexpected(PlaitError::invalid_index(index));
    auto id = next_id();
    if (!id) return strata::unexpected(id.error());
    op_set2::TxOp op;
    op.id = *id;
    op.obj = args.obj.id;
    op.key = last.elem();
    op.action = Action::Delete;
    op.index = p;
    op.obj_type = args.obj.typ;
    for (const op_set2::Op& f : found.ops) op.pred.push_back(f.id);
    enter(doc, op, found.ops, found.range);
    add_op(std::move(op));
    deleted += w;
  }
  if (deleted > 0 && log.is_active()) log.delete_seq(args.obj.id, p, deleted);
  if (caret_here) {
    DeletedKeys deletes{std::span<const op_set2::TxOp>(operations_.data() + deletes_from, operations_.size() - deletes_from),
                        {}};
    if (deletes_.size() > delete_runs_from) deletes.run = deletes_.back().keys;
    if (caret_after_delete(caret, p, deleted, deletes)) os.keep_caret();
  }
  return {};
}

strata::expected<std::uint64_t, PlaitError> TransactionInner::delete_run(Plait& doc, const ObjMeta& obj,
                                                                         bool text_units, std::uint64_t at, std::uint64_t index,
                                                                         const op_set2::ElementAt& from,
                                                                         std::uint64_t units) {
  auto& os = doc.op_set_mut();
  // The walk's lists and the updates are the thread's from one deletion to the next.
  DeletionScratch& scratch = deletion_scratch();
  op_set2::VisibleElements& found = scratch.found;
  os.visible_elements_from(from.obj_rows, from.row, units, text_units, found);
  // The ops go straight into the transaction, ids in counter order; the op set is read for
  // them before the successors go in.
  std::vector<op_set2::SuccInsert>& updates = scratch.updates;
  updates.clear();
  updates.reserve(found.ops.size() + found.runs.size());
  // More than one delete is one record (a selection or a whole text deleted), one alone an op.
  const std::size_t elements = found.size();
  op_set2::TxDeleteRun* run = nullptr;
  if (elements > 1) {
    run = &deletes_.emplace_back();
    run->obj = obj.id;
    run->obj_type = obj.typ;
    run->index = at;
    run->keys.reserve(elements);
    run->preds.reserve(found.ops.size() + elements - found.elems.size());
    run->pred_ends.reserve(elements);
  } else {
    reserve_ops(elements);
  }
  std::uint64_t deleted = 0;
  std::optional<PlaitError> failed;
  // A stretch of one-row elements: each delete names its element's own id as key and
  // predecessor, and the rows take their successors in one update.
  const auto delete_stretch = [&](const op_set2::VisibleElements::Run& stretch) {
    const auto id = next_id();
    if (!id) {
      failed = id.error();
      return;
    }
    const std::uint64_t room = std::uint64_t{std::numeric_limits<std::uint32_t>::max()} - id->counter + 1;
    const std::uint64_t n = std::min(stretch.count, room);
    STRATA_CHECK(run != nullptr, "a stretch comes after the element before it");
    if (run->keys.empty()) run->first = *id;
    for (std::uint64_t i = 0; i < n; ++i) {
      const OpId elem{static_cast<std::uint32_t>(stretch.first.counter + i), stretch.first.actor};
      run->keys.push_back(ElemId{elem});
      run->preds.push_back(elem);
      run->pred_ends.push_back(static_cast<std::uint32_t>(run->preds.size()));
    }
    run_ops_ += n;
    op_set2::SuccInsert u{std::nullopt, *id, stretch.row, 0, stretch.entries_before};
    u.rows = n;
    updates.push_back(u);
    deleted += n == stretch.count ? stretch.width : stretch.width / stretch.count * n;
    if (n < stretch.count) failed = PlaitError::encoding(strata::PackError::counter_out_of_range(id->counter + n));
  };
  std::size_t next_run = 0;
  for (std::size_t e = 0; e <= found.elems.size() && !failed; ++e) {
    while (next_run < found.runs.size() && found.runs[next_run].elems_before == e && !failed)
      delete_stretch(found.runs[next_run++]);
    if (e == found.elems.size() || failed) break;
    const auto& elem = found.elems[e];
    if (elem.map_key) {
      failed = PlaitError::invalid_index(index);
      break;
    }
    const auto id = next_id();
    if (!id) {
      failed = id.error();
      break;
    }
    if (run) {
      if (run->keys.empty()) run->first = *id;
      run->keys.push_back(elem.elem);
      for (std::uint32_t k = elem.ops_begin; k < elem.ops_end; ++k) run->preds.push_back(found.ops[k].id);
      run->pred_ends.push_back(static_cast<std::uint32_t>(run->preds.size()));
      ++run_ops_;
    } else {
      op_set2::TxOp& op = operations_.emplace_back();
      op.id = *id;
      op.obj = obj.id;
      op.key = elem.elem;
      op.action = Action::Delete;
      op.index = at;
      op.obj_type = obj.typ;
      op.pred.reserve(elem.ops_end - elem.ops_begin);
      for (std::uint32_t k = elem.ops_begin; k < elem.ops_end; ++k) op.pred.push_back(found.ops[k].id);
    }
    for (std::uint32_t k = elem.ops_begin; k < elem.ops_end; ++k) {
      const auto& f = found.ops[k];
      // A visible row's successors are increments, which only counters in a sequence have.
      updates.push_back(f.succ_count == 0
                            ? op_set2::SuccInsert{std::nullopt, *id, f.pos, 0, f.entries_before}
                            : os.read_op(f.pos).succ_insert_after(f.entries_before, os.id_order(), *id,
                                                                  std::nullopt));
    }
    deleted += elem.width;
  }
  if (run && run->keys.empty()) deletes_.pop_back();
  // The walk met the rows in order.
  os.add_succ(updates);
  scratch.release_if_large();
  if (failed) return strata::unexpected(*failed);
  return deleted;
}

bool TransactionInner::delete_behind_caret(Plait& doc, const ObjMeta& obj, op_set2::Caret& caret,
                                           std::uint64_t at, std::uint64_t units) {
  if (units == 0 || caret.at.index != at + units) return false;
  // Counted back from the caret, the j-th typed element was inserted at place behind[n - j]
  // (its row and where it begins); its key is the caret's own for j = 1, else that of the
  // place after it. The elements of one run of typing lie on consecutive rows.
  const auto& behind = caret.behind;
  const std::size_t n = behind.size();
  std::size_t k = 1;
  while (k <= n && behind[n - k].index > at) ++k;
  if (k > n || behind[n - k].index != at) return false;
  const std::uint64_t first_row = behind[n - k].pos;
  for (std::size_t j = 1; j < k; ++j)
    if (behind[n - k + j].pos != first_row + j) return false;
  if (start_op_ + pending_ops() + k - 1 > std::numeric_limits<std::uint32_t>::max()) return false;
  auto& os = doc.op_set_mut();
  // Fresh elements have no successors: every new entry goes where the first row's would, which
  // is where the caret's would when they are the rows right before it.
  const bool rows_before_caret = caret.at.pos == first_row + k;
  const std::uint64_t entries = rows_before_caret && caret.entries_before ? *caret.entries_before
                                                                          : os.cols().succ_count.acc_before(first_row);
  std::vector<op_set2::SuccInsert>& updates = deletion_scratch().updates;
  updates.clear();
  updates.reserve(k);
  reserve_ops(k);
  for (std::size_t j = 0; j < k; ++j) {
    const ElemId key = j + 1 == k ? caret.at.key : behind[n - k + j + 1].key;
    op_set2::TxOp& op = operations_.emplace_back();
    op.id = OpId::make(start_op_ + pending_ops() - 1, actor_);
    op.obj = obj.id;
    op.key = key;
    op.action = Action::Delete;
    op.index = at;
    op.obj_type = obj.typ;
    op.pred.push_back(key.id);
    updates.push_back(op_set2::SuccInsert{std::nullopt, op.id, first_row + j, 0, entries});
  }
  os.add_succ(updates);
  // Back to where the deleted elements began, before rows that kept their successor entries.
  caret.at = behind[n - k];
  caret.behind.resize(n - k);
  caret.entries_before = entries;
  return true;
}

strata::expected<void, PlaitError> TransactionInner::splice_text(Plait& doc, patches::PatchLog& log, const ExId& obj,
                                                                 std::size_t index, std::ptrdiff_t del,
                                                                 std::string_view text) {
  auto meta = resolve(doc, obj);
  if (!meta) return strata::unexpected(meta.error());
  if (meta->typ != ObjType::Text) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!strata::valid_utf8(bytes)) return strata::unexpected(PlaitError::invalid_string());
  if (text.size() > std::numeric_limits<std::uint32_t>::max())
    return strata::unexpected(PlaitError::encoding(strata::PackError::invalid_value("text", "longer than 4 GiB")));
  return inner_splice(doc, log, SpliceArgs{*meta, index, del, {}, text});
}


strata::expected<ExId, PlaitError> TransactionInner::insert_object(Plait& doc, patches::PatchLog& log, const ExId& obj,
                                                                   std::size_t index, ObjType type) {
  auto meta = resolve(doc, obj);
  if (!meta) return strata::unexpected(meta.error());
  if (!is_sequence(meta->typ)) return strata::unexpected(PlaitError::invalid_op(meta->typ));
  auto id = do_insert(doc, log, *meta, meta->typ == ObjType::Text, index, types::Make{type});
  if (!id) return strata::unexpected(id.error());
  return doc.id_to_exid(*id);
}

}  // namespace plait::transaction
