#include "plait/engine/transaction/transaction_inner.h"

#include <algorithm>
#include <limits>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/op_set2/change/build_change.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/trace.h"
#include "plait/engine/storage/trace_span.h"
#include "strata/check.h"
#include "strata/pack.h"
#include "strata/wrapping.h"

namespace plait::transaction {

namespace {

// The op list of the thread's last transaction, emptied, for the next one: an editor's
// transactions follow one another, and each would otherwise grow a list op by op and hand it
// back to the allocator at its end. A list longer than kKeepOps is not kept.
thread_local std::vector<op_set2::TxOp> spare_ops;
constexpr std::size_t kKeepOps = 1024;
// The same for the deps, which are the heads: mostly one.
thread_local std::vector<ChangeHash> spare_deps_list;
constexpr std::size_t kKeepSpareDeps = 64;

// What a text shows for an element: its string, or U+FFFC for any other value.
std::string_view shown_text(op_set2::Action action, const op_set2::ScalarValue& value) {
  return action == op_set2::Action::Set && value.is(ScalarKind::Str) ? value.as_str() : "\xEF\xBF\xBC";
}

}  // namespace

TransactionInner::TransactionInner(TransactionArgs args)
    : actor_(args.actor_index),
      seq_(args.seq),
      start_op_(args.start_op),
      deps_(std::move(args.deps)),
      scope_(std::move(args.scope)),
      operations_(std::move(spare_ops)) {
  spare_ops.clear();
}

TransactionInner::~TransactionInner() {
  // Moved before they are emptied: emptying first stores the list's end just before the move
  // reads it back with its start, a load the store cannot forward to, which stalled every
  // keystroke's close.
  if (operations_.capacity() > spare_ops.capacity() && operations_.capacity() <= kKeepOps) {
    spare_ops = std::move(operations_);
    spare_ops.clear();
  }
  if (deps_.capacity() > spare_deps_list.capacity() && deps_.capacity() <= kKeepSpareDeps) {
    spare_deps_list = std::move(deps_);
    spare_deps_list.clear();
  }
}

std::vector<ChangeHash> TransactionInner::spare_deps() {
  std::vector<ChangeHash> deps = std::move(spare_deps_list);
  spare_deps_list.clear();
  deps.clear();
  return deps;
}

std::vector<op_set2::TxOp> TransactionInner::operations() const {
  std::vector<op_set2::TxOp> all;
  all.reserve(pending_ops());
  auto op = operations_.begin();
  auto run = runs_.begin();
  auto dels = deletes_.begin();
  while (run != runs_.end() || dels != deletes_.end()) {
    const bool ins = dels == deletes_.end() || (run != runs_.end() && run->first.counter < dels->first.counter);
    const std::uint32_t first = ins ? run->first.counter : dels->first.counter;
    for (; op != operations_.end() && op->id.counter < first; ++op) all.push_back(*op);
    if (ins) {
      for (std::size_t i = 0; i < run->size(); ++i) all.push_back(run->op(i));
      ++run;
    } else {
      for (std::size_t i = 0; i < dels->size(); ++i) all.push_back(dels->op(i));
      ++dels;
    }
  }
  all.insert(all.end(), op, operations_.end());
  return all;
}

strata::expected<OpId, PlaitError> TransactionInner::next_id() const {
  const std::uint64_t counter = start_op_ + pending_ops();
  if (counter > std::numeric_limits<std::uint32_t>::max()) {
    return strata::unexpected(PlaitError::encoding(strata::PackError::counter_out_of_range(counter)));
  }
  return OpId::make(counter, actor_);
}

namespace {

bool utf8(std::string_view s) {
  return strata::valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// A message that is not UTF-8 cannot be written into a change; its faults become U+FFFD, as a
// commit cannot fail.
std::optional<std::string> as_utf8(std::optional<std::string> message) {
  if (!message) return message;
  std::string out;
  std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(message->data()), message->size());
  auto fault = utf8_fault(rest);
  if (!fault) return message;
  for (; fault; fault = utf8_fault(rest)) {
    out.append(reinterpret_cast<const char*>(rest.data()), fault->valid_up_to);
    out += "\xEF\xBF\xBD";
    rest = rest.subspan(fault->valid_up_to + fault->error_len.value_or(rest.size() - fault->valid_up_to));
  }
  out.append(reinterpret_cast<const char*>(rest.data()), rest.size());
  return out;
}

}  // namespace

std::optional<PlaitError> TransactionInner::refused(const plait::ScalarValue& value) {
  if (value.is(ScalarKind::Str) && !utf8(value.as_str())) return PlaitError::invalid_string();
  if (value.is(ScalarKind::Unknown)) {
    // Codes 10 to 15 are the ones left for kinds this engine does not know.
    const std::uint8_t code = value.as_unknown().type_code;
    if (code < 10 || code > 15)
      return PlaitError::encoding(strata::PackError::invalid_value(
          "ValueMeta", "unknown type code " + std::to_string(code) + " is not one of 10 to 15"));
  }
  return std::nullopt;
}

std::optional<PlaitError> TransactionInner::refused(const types::OpType& op) {
  if (const auto* put = std::get_if<types::Put>(&op)) return refused(put->value);
  if (const auto* begin = std::get_if<types::MarkBegin>(&op)) {
    if (!utf8(begin->data.name)) return PlaitError::invalid_string();
    return refused(begin->data.value);
  }
  return std::nullopt;
}

strata::expected<ObjMeta, PlaitError> TransactionInner::resolve(const Plait& doc, const ExId& obj) {
  auto id = doc.exid_to_opid(obj);
  if (!id) return strata::unexpected(id.error());
  const ObjId o{*id};
  const auto typ = doc.op_set().object_type(o);
  if (!typ) return strata::unexpected(PlaitError::not_an_object());
  return ObjMeta{o, *typ};
}

namespace {

using op_set2::Action;

// The value an op shows in a patch: an empty object of the kind it makes, else its scalar.
Value logged_value(const op_set2::TxOp& op) {
  switch (op.action) {
    case Action::MakeMap:
      return Value(ObjType::Map);
    case Action::MakeList:
      return Value(ObjType::List);
    case Action::MakeText:
      return Value(ObjType::Text);
    case Action::MakeTable:
      return Value(ObjType::Table);
    case Action::Set:
      return Value(op.value.to_public());
    default:
      STRATA_CHECK(false, "a delete or increment has no value to show");
      return Value(ScalarValue());
  }
}

}  // namespace

void TransactionInner::log_op(TextEncoding, patches::PatchLog& log, const op_set2::TxOp& op,
                              const patches::SharedMarkSet& marks) {
  if (!log.is_active() || op.silent) return;
  const auto* key = std::get_if<std::string>(&op.key);
  if (op.insert) {
    if (op.action == Action::Mark) return;  // the mark write logs the mark as a whole
    STRATA_CHECK(is_sequence(op.obj_type), "assertion failed: obj_typ.is_sequence()");
    if (op.obj_type == ObjType::List) {
      log.insert(op.obj, op.index, logged_value(op), op.id, false);
    } else {
      const bool str = op.action == Action::Set && op.value.is(ScalarKind::Str);
      log.splice(op.obj, op.index, str ? std::string(op.value.as_str()) : std::string("\xEF\xBF\xBC"), marks);
    }
  } else if (op.action == Action::Delete) {
    if (key) {
      log.delete_map(op.obj, *key);
    } else {
      log.delete_seq(op.obj, op.index, 1);
    }
  } else if (op.action == Action::Increment) {
    if (op.value.is(ScalarKind::Int) || op.value.is(ScalarKind::Uint)) {
      const Prop prop = key ? Prop(*key) : Prop(static_cast<std::size_t>(op.index));
      log.increment(op.obj, prop, op.value.as_int(), op.id);
    }
  } else {
    const Prop prop = key ? Prop(*key) : Prop(static_cast<std::size_t>(op.index));
    log.put(op.obj, prop, logged_value(op), op.id, false, false);
  }
}

patches::SharedMarkSet TransactionInner::marks_in_force(const MarkMap& open) {
  if (open.empty()) return nullptr;
  patches::MarkSet set;
  for (const auto& [id, data] : open) set.insert_or_assign(data.name, data.value);
  return std::make_shared<const patches::MarkSet>(std::move(set));
}

void TransactionInner::enter(Plait& doc, op_set2::TxOp& op, const std::vector<op_set2::Op>& preds,
                             op_set2::RowRange range) {
  auto& os = doc.op_set_mut();
  const std::optional<std::int64_t> inc =
      op.action == Action::Increment ? std::optional<std::int64_t>(op.value.as_int()) : std::nullopt;
  // The preds lie before the new row, so their rows and successor entries do not move.
  std::vector<op_set2::SuccInsert> updates;
  updates.reserve(preds.size());
  for (const op_set2::Op& p : preds) updates.push_back(p.succ_insert(os.cols(), os.id_order(), op.id, inc));
  std::sort(updates.begin(), updates.end(),
            [](const op_set2::SuccInsert& a, const op_set2::SuccInsert& b) { return a.pos < b.pos; });
  const std::uint64_t added = os.insert<op_set2::TxOp>(op.pos, std::span<const op_set2::TxOp>(&op, 1));
  os.add_succ(updates);
  // Under a scope the new op need not win: ops the scope does not see may come after it. An
  // increment that hides a value beside its counter leaves the counter as the winner, and the
  // hidden value may have been the one flagged.
  const bool hides = op.action == Action::Increment &&
                     std::any_of(updates.begin(), updates.end(), [](const op_set2::SuccInsert& u) { return !u.inc; });
  if (scope_ || hides) os.update_top(range.start, range.end + added);
}

strata::expected<std::optional<OpId>, PlaitError> TransactionInner::local_op(Plait& doc, patches::PatchLog& log,
                                                                             const ObjMeta& obj, const Prop& prop,
                                                                             types::OpType op_type) {
  if (prop.is_map() && !utf8(prop.key())) return strata::unexpected(PlaitError::invalid_string());
  if (auto error = refused(op_type)) return strata::unexpected(std::move(*error));
  auto& os = doc.op_set_mut();
  op_set2::FoundOps found;
  op_set2::Key key;
  std::uint64_t index = 0;
  strata::expected<OpId, PlaitError> id = strata::unexpected(PlaitError::fail());
  if (prop.is_map()) {
    id = next_id();
    if (!id) return strata::unexpected(id.error());
    found = os.seek_ops_by_map_key(obj.id, prop.key(), scope_ptr());
    key = prop.key();
  } else {
    if (!is_sequence(obj.typ)) return strata::unexpected(PlaitError::invalid_op(obj.typ));
    index = prop.index();
    found = os.seek_ops_by_index(obj.id, index, obj.typ == ObjType::Text, scope_ptr());
    id = next_id();
    if (!id) return strata::unexpected(id.error());
    if (found.ops.empty() || (!found.ops.front().insert && found.ops.front().key.is_map()))
      return strata::unexpected(PlaitError::invalid_index(index));
    key = found.ops.front().elem();
  }

  // The conflict rule: nothing to delete, or the visible value put again, makes no op; a
  // value put again over a conflict only deletes the other values, silently.
  std::vector<op_set2::Op> preds = std::move(found.ops);
  bool silent = false;
  if (std::holds_alternative<types::Delete>(op_type) && preds.empty()) return std::optional<OpId>();
  if (const auto* put = std::get_if<types::Put>(&op_type)) {
    if (!preds.empty() && preds.back().action == Action::Set && preds.back().value == put->value) {
      if (preds.size() == 1) return std::optional<OpId>();
      preds.pop_back();
      op_type = types::Delete{};
      silent = true;
    }
  }
  if (std::holds_alternative<types::Increment>(op_type) &&
      std::none_of(preds.begin(), preds.end(), [](const op_set2::Op& p) { return p.is_counter(); }))
    return strata::unexpected(PlaitError::missing_counter());

  auto payload = types::into_action_value(op_type);
  op_set2::TxOp op;
  op.id = *id;
  op.obj = obj.id;
  op.key = std::move(key);
  op.action = payload.action;
  op.value = std::move(payload.value);
  op.mark_name = std::move(payload.mark_name);
  op.expand = payload.expand;
  for (const op_set2::Op& p : preds) op.pred.push_back(p.id);
  // The element's own index: one inside a wide character names the character it falls in.
  op.index = prop.is_map() ? 0 : found.index;
  op.pos = found.end_pos;
  op.silent = silent;
  op.obj_type = obj.typ;
  enter(doc, op, preds, found.range);
  if (obj.typ == ObjType::Text && !prop.is_map() && op.action != Action::Delete && op.action != Action::Increment) {
    // A text shows its elements as characters, and the new value may differ from the old in
    // both characters and width: the old ones go and the new ones come, with the marks that
    // cover the element. (An index alone would leave a caller guessing the old width.)
    if (log.is_active() && !op.silent) {
      const TextEncoding enc = doc.text_encoding();
      log.delete_seq(op.obj, op.index, width(enc, shown_text(preds.back().action, preds.back().value)));
      const auto& os = doc.op_set();
      log.splice(op.obj, op.index, std::string(shown_text(op.action, op.value)),
                 marks_in_force(os.cols().index.mark.marks_at(found.range.start, os.id_order(), scope_ptr())));
    }
  } else if (op.action == Action::Increment && !preds.back().is_counter()) {
    // The value shown was no counter, and the increment hid it: the last counter it added to
    // shows now, which a patch of the amount alone would not tell.
    if (log.is_active()) {
      const op_set2::Op* shown = nullptr;
      std::size_t counters = 0;
      for (const op_set2::Op& p : preds)
        if (p.is_counter()) {
          shown = &p;
          ++counters;
        }
      const std::int64_t total = strata::wrapping_add(shown->value.as_int(), op.value.as_int());
      const Prop at = prop.is_map() ? prop : Prop(static_cast<std::size_t>(op.index));
      log.put(op.obj, at, Value(op_set2::ScalarValue::counter(total).to_public()), shown->id, counters > 1, false);
    }
  } else {
    log_op(doc.text_encoding(), log, op, nullptr);
  }
  const OpId made = op.id;
  add_op(std::move(op));
  return std::optional<OpId>(made);
}

strata::expected<ExId, PlaitError> TransactionInner::put_object(Plait& doc, patches::PatchLog& log, const ExId& obj,
                                                                const Prop& prop, ObjType type) {
  auto meta = resolve(doc, obj);
  if (!meta) return strata::unexpected(meta.error());
  if (prop.is_map() ? is_sequence(meta->typ) : meta->typ != ObjType::List)
    return strata::unexpected(PlaitError::invalid_op(meta->typ));
  auto id = local_op(doc, log, *meta, prop, types::Make{type});
  if (!id) return strata::unexpected(id.error());
  STRATA_CHECK(id->has_value(), "a make op was skipped");
  return doc.id_to_exid(**id);
}

void TransactionInner::add_op(op_set2::TxOp op) {
  const auto id = next_id();
  STRATA_CHECK(id.has_value() && op.id == *id, "a transaction's op out of counter order");
  operations_.push_back(std::move(op));
}

std::optional<ChangeHash> TransactionInner::commit(Plait& doc, std::optional<std::string> message,
                                                   std::optional<std::int64_t> time) && {
  // The span's fields are written out only while tracing: a commit costs no text otherwise.
  storage::TraceSpan span("commit", storage::tracing() ? "message: " +
                                                             (message ? "\"" + *message + "\"" : std::string("None")) +
                                                             ", time: " + (time ? std::to_string(*time) : std::string("None"))
                                                       : std::string());
  if (pending_ops() == 0) {
    // An actor added for this transaction alone leaves again, as does any other without changes.
    doc.remove_unused_actors(false);
    return std::nullopt;
  }
  return std::move(*this).commit_impl(doc, std::move(message), time);
}

ChangeHash TransactionInner::commit_impl(Plait& doc, std::optional<std::string> message,
                                         std::optional<std::int64_t> time) && {
  std::sort(deps_.begin(), deps_.end());
  doc.change_graph().prefetch_next_node();
  // The metadata and the chunk are written into room this thread keeps from commit to commit:
  // the history keeps its own copy of the bytes, so the change needs no buffer of its own.
  static thread_local op_set2::CommitMeta meta;
  static thread_local op_set2::ChangeBuffers buffers;
  meta.deps.clear();
  for (const auto& dep : deps_) {
    if (auto node = doc.change_graph().node_for_hash(dep)) meta.deps.push_back(*node);
  }
  meta.message = as_utf8(std::move(message));
  meta.actor = static_cast<std::uint32_t>(actor_);
  meta.seq = seq_;
  meta.max_op = start_op_ + pending_ops() - 1;
  meta.timestamp = time.value_or(0);
  const storage::Change& change = op_set2::build_change(operations_, runs_, deletes_, meta, doc.change_graph(),
                                                       doc.op_set().actors(), doc.op_set().id_order(), buffers);
  const ChangeHash hash = change.hash();
  if (storage::tracing())
    storage::trace("committing transaction", "commit: " + hash.to_string() + ", deps: " + hash_list(deps_));
  doc.add_to_history(change, pending_ops(), actor_, meta.deps);
  // A large transaction's room is not held on to.
  constexpr std::size_t kKeepBytes = 64 << 10;
  constexpr std::size_t kKeepDeps = 1024;
  if (buffers.chunk.capacity() > kKeepBytes || buffers.columns.capacity() > kKeepBytes ||
      meta.deps.capacity() > kKeepDeps) {
    buffers = {};
    meta = {};
  }
  doc.remove_unused_actors(false);
  return hash;
}

std::size_t TransactionInner::rollback(Plait& doc) && {
  const std::size_t undone = pending_ops();
  // One removal for the whole transaction: its ids are found in one pass over the object
  // rather than one search each, which reads the whole object once writers interleave. A run's
  // elements have no predecessors.
  std::vector<OpId> rows;
  std::vector<std::pair<OpId, OpId>> succs;
  rows.reserve(operations_.size());
  for (const auto& op : operations_) {
    if (op.action != op_set2::Action::Delete) rows.push_back(op.id);
    for (const OpId& pred : op.pred) succs.emplace_back(pred, op.id);
  }
  for (const auto& run : deletes_)
    for (std::size_t i = 0; i < run.size(); ++i)
      for (std::size_t k = run.pred_begin(i); k < run.pred_ends[i]; ++k) succs.emplace_back(run.preds[k], run.id(i));
  std::vector<std::pair<OpId, std::uint64_t>> runs;
  runs.reserve(runs_.size());
  for (const auto& run : runs_) runs.emplace_back(run.first, run.size());
  doc.op_set_mut().remove_ops(rows, succs, runs);
  operations_.clear();
  runs_.clear();
  deletes_.clear();
  run_ops_ = 0;
  if (seq_ == 1 && actor_ < doc.op_set().actors().size() && doc.change_graph().seq_count(actor_) == 0) {
    doc.remove_actor(actor_);
  }
  // As at commit, no actor without changes stays behind, whoever added it.
  doc.remove_unused_actors(true);
  return undone;
}

}  // namespace plait::transaction
