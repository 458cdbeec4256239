/*
 * Turns the ops stored in a change into ChangeOps whose actor indexes come from a caller's table,
 * entry 0 being the change's author. Ops are read one at a time into stored_ and then converted;
 * ids are not stored but derived from start_op_ plus index_, so every path that consumes ops must
 * advance index_ by as many. The plain path gives one ChangeOp per stored op, while
 * append_with_runs folds successive inserted characters into one op carrying a run.
 * append_translated does the actor step alone, for ops already decoded with change-local indexes.
 */
#include "plait/engine/storage/change_ops_for_apply.h"

#include <limits>
#include <memory>

#include "plait/engine/columnar/utf8.h"
#include "plait/engine/op_set2/tx_run.h"
#include "strata/check.h"

namespace plait::storage {

ChangeOpsForApply::ChangeOpsForApply(const Change& change, std::vector<ActorIdx> table)
    : ops_(change.iter_ops()), start_op_(change.start_op()), table_(std::move(table)) {
  STRATA_CHECK(change.verified(), "ops are applied from a verified change");
}

// Swaps the change-local actor for the table's and keeps the counter: with table {7, 3}, {counter
// 5, actor 1} becomes {5, 3}. An index past the table is an error.
strata::expected<OpId, PlaitError> ChangeOpsForApply::translate(OpId local) const {
  if (local.actor >= table_.size())
    return strata::unexpected(PlaitError::invalid_actor_index(local.actor));
  return OpId{local.counter, table_[local.actor].value};
}

// Overwrites stored_, whose value and mark name are views, so they must be used before the next
// read. Once done_ is set, by the end or by a failed convert, nothing more is read.
bool ChangeOpsForApply::next_stored() {
  if (done_) return false;
  auto read = ops_.next_view(stored_);
  STRATA_CHECK(read.has_value(), "a verified change decodes");
  done_ = !*read;
  return *read;
}

// Consumes s: a string key is moved out of it, so anything needed from the key must be read
// beforehand. An error sets done_, which ends the iteration for later calls too.
strata::expected<ChangeOp, PlaitError> ChangeOpsForApply::convert(StoredOpView& s) {
  auto fail = [&](PlaitError e) {
    done_ = true;
    return strata::unexpected(std::move(e));
  };
  ChangeOp op;
  // Verification bounded start op + index to 32 bits.
  op.id = OpId{static_cast<std::uint32_t>(start_op_ + index_), 0};
  if (table_.empty()) return fail(PlaitError::invalid_actor_index(0));
  op.id.actor = table_[0].value;
  if (auto* m = std::get_if<std::string>(&s.key)) {
    op.key = std::move(*m);
  } else {
    const ElemId e = std::get<ElemId>(s.key);
    // The head names no actor, so it must not go through translate.
    if (e.is_head()) {
      op.key = ElemId::head();
    } else {
      auto id = translate(e.id);
      if (!id) return fail(id.error());
      op.key = ElemId{*id};
    }
  }
  if (!s.obj.is_root()) {
    auto id = translate(s.obj.id);
    if (!id) return fail(id.error());
    op.obj = ObjId{*id};
  }
  for (const OpId& p : s.pred) {
    auto id = translate(p);
    if (!id) return fail(id.error());
    op.pred.push_back(*id);
  }
  auto action = strata::action_from_code(s.action);
  if (!action) return fail(PlaitError::encoding(action.error()));
  op.action = *action;
  auto value = op_set2::ScalarValue::decode(s.val.meta, s.val.bytes);
  STRATA_CHECK(value.has_value(), "a value decodes as it did when read");
  op.value = op_set2::ScalarValue::from_public(value->to_public());
  op.insert = s.insert;
  op.expand = s.expand;
  if (s.mark_name) op.mark_name = std::string(*s.mark_name);
  // Advanced once the op is complete: with start op 10, the third op is converted at index_ 2 and
  // gets counter 12.
  ++index_;
  return op;
}

// Needs at least one op already consumed, since it counts from the id before the next one. With
// start op 10 and index_ 3, previous is 12 and the next character must follow element 12.
void ChangeOpsForApply::take_characters_after(const ObjId& stored_obj, std::vector<std::uint8_t>& text,
                                              std::vector<std::uint32_t>& ends) {
  // The next op follows the one read last, whose id is start op + index - 1; ids stay 32-bit.
  const std::uint64_t previous = start_op_ + index_ - 1;
  // If previous is two below the 32-bit maximum, at most two more characters are taken.
  const std::uint64_t max = std::numeric_limits<std::uint32_t>::max() - previous;
  index_ += ops_.take_run_characters(stored_obj, static_cast<std::uint32_t>(previous), max, text, ends);
}

strata::expected<std::optional<ChangeOp>, PlaitError> ChangeOpsForApply::next() {
  if (!next_stored()) return std::nullopt;
  auto op = convert(stored_);
  if (!op) return strata::unexpected(op.error());
  return std::optional<ChangeOp>(std::move(*op));
}

namespace {

// Whether valid UTF-8 is one code point, the piece a run's character holds (its width in
// every encoding follows from its length).
bool one_code_point(std::string_view s) {
  // front() on an empty view is undefined, and an empty string is no character.
  if (s.empty()) return false;
  // The lead byte tells the length: a two-byte "é" matches its size 2, while "ab" starts with a
  // one-byte character and does not.
  return s.size() == utf8_sequence_length(static_cast<std::uint8_t>(s.front()));
}

std::string_view stored_text(const StoredOpView& s) {
  return {reinterpret_cast<const char*>(s.val.bytes.data()), s.val.bytes.size()};
}

// Whether a stored op can be a character of a run: an insert of one code point, with nothing
// else.
bool run_character(const StoredOpView& s) {
  return s.insert && s.action == static_cast<std::uint64_t>(strata::Action::Set) && s.val.kind == ScalarKind::Str &&
         s.pred.empty() && !s.expand && !s.mark_name && std::holds_alternative<ElemId>(s.key) &&
         one_code_point(stored_text(s));
}

}  // namespace

// Typing "abc" as ops 10, 11 and 12 appends a single op with id 10 and a run whose ends are 1, 2,
// 3. Other ops are appended singly, in stored order.
strata::expected<void, PlaitError> ChangeOpsForApply::append_with_runs(std::vector<ChangeOp>& out) {
  // The run being gathered: its first character as an op, its object as stored, and every
  // character's text with the end of each.
  std::optional<ChangeOp> first;
  ObjId stored_obj;
  std::vector<std::uint8_t> text;
  std::vector<std::uint32_t> ends;
  const auto flush = [&] {
    if (!first) return;
    // A lone character stays a plain op with the value convert gave it.
    if (ends.size() > 1) {
      auto run = std::make_shared<op_set2::TxRun>();
      run->first = first->id;
      run->obj = first->obj;
      run->key = std::get<ElemId>(first->key);
      run->text = std::make_shared<const std::vector<std::uint8_t>>(std::move(text));
      run->ends = std::move(ends);
      // The first op's value is its piece of the run's shared text, so this must come after the
      // text has moved into the run.
      first->value = op_set2::ScalarValue::str_in(run->text, 0, run->ends[0]);
      first->run = std::move(run);
    }
    out.push_back(std::move(*first));
    first.reset();
    // A moved-from vector has no promised content, and a lone character leaves its text and end
    // behind, so both start afresh.
    text = {};
    ends = {};
  };
  for (;;) {
    if (!next_stored()) {
      flush();
      return {};
    }
    StoredOpView& s = stored_;
    const bool character = run_character(s);
    // The op before this one is the run's last character, made by the author.
    const ElemId previous{OpId{static_cast<std::uint32_t>(start_op_ + index_ - 1), 0}};
    // Both sides use change-local actors, the author being 0. The first op never gets as far as
    // comparing previous, because no run is open yet. The size test keeps the new end within 32
    // bits.
    if (character && first && s.obj == stored_obj && std::get<ElemId>(s.key) == previous &&
        text.size() + s.val.bytes.size() <= std::numeric_limits<std::uint32_t>::max()) {
      text.insert(text.end(), s.val.bytes.begin(), s.val.bytes.end());
      ends.push_back(static_cast<std::uint32_t>(text.size()));
      // This character skips convert, so its id must be counted here before take_characters_after
      // relies on index_.
      ++index_;
      take_characters_after(stored_obj, text, ends);
      continue;
    }
    // The open run goes out before the op that broke it, which keeps the order and leaves the run
    // in out even if convert then fails.
    flush();
    // Kept in stored form, as first->obj carries a translated actor and could not be compared with
    // later stored ops.
    const ObjId obj = s.obj;
    auto op = convert(s);
    if (!op) return strata::unexpected(op.error());
    if (character) {
      // Held back rather than appended, since the following ops may extend it.
      first = std::move(*op);
      stored_obj = obj;
      const std::string_view piece = first->value.as_str();
      text.assign(piece.begin(), piece.end());
      ends.push_back(static_cast<std::uint32_t>(text.size()));
      take_characters_after(stored_obj, text, ends);
    } else {
      out.push_back(std::move(*op));
    }
  }
}

strata::expected<std::vector<ChangeOp>, PlaitError> decode_change_ops(
    const Change& change, std::vector<ActorIdx> table) {
  std::vector<ChangeOp> out;
  out.reserve(change.num_ops());
  auto decoded = decode_change_ops_into(change, std::move(table), out);
  if (!decoded) return strata::unexpected(decoded.error());
  return out;
}

// On an error, the ops decoded before it stay in out.
strata::expected<void, PlaitError> decode_change_ops_into(const Change& change, std::vector<ActorIdx> table,
                                                          std::vector<ChangeOp>& out) {
  ChangeOpsForApply it(change, std::move(table));
  for (;;) {
    auto op = it.next();
    if (!op) return strata::unexpected(op.error());
    if (!*op) return {};
    out.push_back(std::move(**op));
  }
}

// out may grow by fewer entries than the change has ops, as a run counts once.
strata::expected<void, PlaitError> decode_change_runs_into(const Change& change, std::vector<ActorIdx> table,
                                                           std::vector<ChangeOp>& out) {
  return ChangeOpsForApply(change, std::move(table)).append_with_runs(out);
}

// All or nothing: out is touched after every op has been translated.
strata::expected<void, PlaitError> append_translated(std::vector<ChangeOp> local, std::span<const ActorIdx> table,
                                                     std::vector<ChangeOp>& out) {
  // Set by actor instead of returning at once, so one test per op covers its id, object, key,
  // predecessors and run.
  std::optional<std::uint32_t> bad;
  const auto actor = [&](std::uint32_t a) {
    if (a < table.size()) return table[a].value;
    bad = a;
    return a;
  };
  const auto id = [&](OpId& i) { i.actor = actor(i.actor); };
  const auto elem = [&](ElemId& e) {
    if (!e.is_head()) id(e.id);
  };
  for (ChangeOp& op : local) {
    id(op.id);
    if (!op.obj.is_root()) id(op.obj.id);
    if (auto* e = std::get_if<ElemId>(&op.key)) elem(*e);
    for (OpId& p : op.pred) id(p);
    if (op.run) {
      // The run is held by a shared pointer, so a copy is translated and other holders keep their
      // ids; the copy still shares the text.
      auto run = std::make_shared<op_set2::TxRun>(*op.run);
      id(run->first);
      if (!run->obj.is_root()) id(run->obj.id);
      elem(run->key);
      op.run = std::move(run);
    }
    if (bad) return strata::unexpected(PlaitError::invalid_actor_index(*bad));
  }
  if (out.empty()) {
    out = std::move(local);
  } else {
    out.insert(out.end(), std::make_move_iterator(local.begin()), std::make_move_iterator(local.end()));
  }
  return {};
}

}  // namespace plait::storage
