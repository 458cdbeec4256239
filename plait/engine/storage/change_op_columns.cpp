#include "plait/engine/storage/change_op_columns.h"

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/column_encoders.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "plait/engine/op_set2/scalar_value.h"
#include "plait/engine/storage/byte_writer.h"
#include "plait/engine/storage/directory_slots.h"
#include "plait/engine/storage/trace.h"
#include "strata/action.h"

namespace plait::storage {

namespace spec {
constexpr std::uint32_t kObjActor = 0x01, kObjCounter = 0x02, kKeyActor = 0x11,
                        kKeyCounter = 0x13, kKeyString = 0x15, kInsert = 0x34, kAction = 0x42,
                        kValueMeta = 0x56, kValue = 0x57, kPredGroup = 0x70, kPredActor = 0x71,
                        kPredCounter = 0x73, kExpand = 0x94, kMarkName = 0xA5;
}

std::string ReadChangeOpError::to_string() const {
  switch (kind_) {
    case Kind::DecodeError:
      return decode_.to_string();
    case Kind::UnknownAction:
      return "unrecognized action index " + std::to_string(code_);
    case Kind::NonNumericInc:
      return "non numeric argument for inc op";
    case Kind::CounterTooLarge:
      return "counter too large";
    case Kind::TooManyOps:
      return "more ops than the change's bytes can hold";
  }
  return {};
}

std::string ChangeColumnsError::to_string() const {
  if (layout_) return layout_->to_string();
  return "mismatching column at " + std::to_string(index_) + ".";
}

strata::expected<ChangeOpsColumns, ChangeColumnsError> ChangeOpsColumns::try_from(
    std::size_t data_len, const RawColumns& raw) {
  auto typed = Columns::try_from_raw(data_len, raw);
  if (!typed) return strata::unexpected(ChangeColumnsError(typed.error()));
  ChangeOpsColumns c;
  ByteRange obj_actor, obj_counter;
  const SingleSlot singles[] = {
      {spec::kObjActor, &obj_actor},     {spec::kObjCounter, &obj_counter},
      {spec::kKeyActor, &c.key_actor},   {spec::kKeyCounter, &c.key_counter},
      {spec::kKeyString, &c.key_string}, {spec::kInsert, &c.insert},
      {spec::kAction, &c.action},        {spec::kExpand, &c.expand},
      {spec::kMarkName, &c.mark_name}};
  auto special = [&](std::size_t i, const Column& col,
                     std::uint32_t word) -> strata::expected<bool, ChangeColumnsError> {
    if (word == spec::kValueMeta) {
      const auto* v = std::get_if<ValueColumn>(&col);
      if (!v) return strata::unexpected(ChangeColumnsError::mismatching_column(i));
      c.value = ValueRange{v->meta, v->raw};
      return true;
    }
    if (word == spec::kPredGroup) {
      const auto* g = std::get_if<GroupColumn>(&col);
      if (!g) return strata::unexpected(ChangeColumnsError::mismatching_column(i));
      c.pred_group = g->num;
      if (g->members.empty()) return true;
      const auto* a = g->members.size() == 2 ? std::get_if<GroupedSingle>(&g->members[0]) : nullptr;
      const auto* d = g->members.size() == 2 ? std::get_if<GroupedSingle>(&g->members[1]) : nullptr;
      if (!a || !d || a->kind != RangeKind::Rle || d->kind != RangeKind::Delta)
        return strata::unexpected(ChangeColumnsError::mismatching_column(i));
      c.pred_actor = a->range;
      c.pred_counter = d->range;
      return true;
    }
    return false;
  };
  // A column this version does not know is ignored.
  auto unknown = [](const Column& col) {
    const ColumnSpec s = spec_of(col);
    if (tracing())
      trace("unknown column", "id " + std::to_string(s.id()) + ", type " +
                                  std::to_string(static_cast<int>(s.type())));
  };
  if (auto bad = sort_directory<ChangeColumnsError>(*typed, singles, special, unknown))
    return strata::unexpected(std::move(*bad));
  if (!obj_actor.empty() && !obj_counter.empty()) c.obj = std::pair{obj_actor, obj_counter};
  return c;
}

namespace {

// Calls add(spec word, range) for every column of c, ascending by spec; add skips the empty.
template <class Add>
void each_column(const ChangeOpsColumns& c, Add&& add) {
  if (c.obj) {
    add(spec::kObjActor, c.obj->first);
    add(spec::kObjCounter, c.obj->second);
  }
  add(spec::kKeyActor, c.key_actor);
  add(spec::kKeyCounter, c.key_counter);
  add(spec::kKeyString, c.key_string);
  add(spec::kInsert, c.insert);
  add(spec::kAction, c.action);
  add(spec::kValueMeta, c.value.meta);
  add(spec::kValue, c.value.raw);
  add(spec::kPredGroup, c.pred_group);
  add(spec::kPredActor, c.pred_actor);
  add(spec::kPredCounter, c.pred_counter);
  add(spec::kExpand, c.expand);
  add(spec::kMarkName, c.mark_name);
}

}  // namespace

std::vector<RawColumn> ChangeOpsColumns::specs() const {
  std::vector<RawColumn> out;
  out.reserve(14);
  each_column(*this, [&](std::uint32_t s, ByteRange r) {
    if (!r.empty()) out.push_back(RawColumn{ColumnSpec{s}, r});
  });
  return out;
}

void ChangeOpsColumns::write_directory(std::vector<std::uint8_t>& out) const {
  ByteWriter w(out, kMaxDirectory);
  w.raw(kMaxDirectory, [&](std::uint8_t* at) { return write_directory(at); });
}

std::uint8_t* ChangeOpsColumns::write_directory(std::uint8_t* at) const {
  // The columns as each_column lists them, in a table rather than through a callback: a
  // keystroke's commit writes a directory.
  const ByteRange none{};
  const std::pair<std::uint32_t, ByteRange> columns[] = {
      {spec::kObjActor, obj ? obj->first : none},
      {spec::kObjCounter, obj ? obj->second : none},
      {spec::kKeyActor, key_actor},
      {spec::kKeyCounter, key_counter},
      {spec::kKeyString, key_string},
      {spec::kInsert, insert},
      {spec::kAction, action},
      {spec::kValueMeta, value.meta},
      {spec::kValue, value.raw},
      {spec::kPredGroup, pred_group},
      {spec::kPredActor, pred_actor},
      {spec::kPredCounter, pred_counter},
      {spec::kExpand, expand},
      {spec::kMarkName, mark_name},
  };
  // At most 14 columns: the count is one byte, written once they are counted.
  std::uint8_t* count = at++;
  std::uint8_t n = 0;
  for (const auto& [s, r] : columns) {
    if (r.empty()) continue;
    ++n;
    at = put_uleb(at, s);
    at = put_uleb(at, r.len());
  }
  *count = n;
  return at;
}

ChangeOpsColumns ChangeOpsColumns::shifted(std::size_t by) const {
  ChangeOpsColumns c = *this;
  if (c.obj) c.obj = std::pair{obj->first.shifted(by), obj->second.shifted(by)};
  for (ByteRange* r : {&c.key_actor, &c.key_counter, &c.key_string, &c.insert, &c.action,
                       &c.value.meta, &c.value.raw, &c.pred_group, &c.pred_actor,
                       &c.pred_counter, &c.expand, &c.mark_name})
    *r = r->shifted(by);
  return c;
}

void ChangeOpScratch::reset() {
  // Enough for the changes an editor commits; a larger change's room goes back with it.
  constexpr std::size_t kKeepRows = 4096;
  if (rows.capacity() > kKeepRows || preds.capacity() > kKeepRows || raw.capacity() > 8 * kKeepRows) {
    *this = ChangeOpScratch();
    return;
  }
  rows.clear();
  preds.clear();
  raw.clear();
}

namespace {
// Whether b's rows go on from a's: the same but for a key counter that ascends on from them.
bool rows_go_on(const ChangeOpRows& a, const ChangeOpRow& b) {
  const ChangeOpRow& r = a.row;
  return a.op == ChangeOpRows::kNoOp && r.key_elem && b.key_elem &&
         static_cast<std::uint64_t>(b.key_counter) == static_cast<std::uint64_t>(r.key_counter) + a.count &&
         r.has_obj == b.has_obj && r.obj_actor == b.obj_actor && r.obj_counter == b.obj_counter &&
         r.key_has_actor == b.key_has_actor && r.key_actor == b.key_actor && r.action == b.action &&
         r.value_meta == b.value_meta && r.num_pred == b.num_pred && r.insert == b.insert && r.expand == b.expand;
}
}  // namespace

void ChangeOpScratch::add_run_rows(const ChangeOpRow& row, std::uint64_t count) {
  if (!rows.empty() && rows_go_on(rows.back(), row)) rows.back().count += count;
  else rows.push_back(ChangeOpRows{row, count, ChangeOpRows::kNoOp});
}

void ChangeOpScratch::add_preds(OpId first, std::uint64_t count) {
  if (!preds.empty()) {
    PredRun& last = preds.back();
    if (last.first.actor == first.actor && std::uint64_t{last.first.counter} + last.count == first.counter) {
      last.count += count;
      return;
    }
  }
  preds.push_back(PredRun{first, count});
}

ChangeOpScratch& change_op_scratch() {
  static thread_local ChangeOpScratch scratch;
  return scratch;
}

ChangeOpsColumns encode_change_op_columns(std::span<const StoredOp> ops,
                                          std::vector<std::uint8_t>& out) {
  return encode_change_op_columns(ops, [](std::uint32_t actor) { return actor; }, out);
}

namespace {
std::span<const std::uint8_t> slice(std::span<const std::uint8_t> data, ByteRange r) {
  return r.empty() ? std::span<const std::uint8_t>{} : data.subspan(r.start, r.len());
}
}  // namespace

ChangeOpsIter ChangeOpsColumns::iter(std::span<const std::uint8_t> data) const {
  return ChangeOpsIter(data, *this);
}

ChangeOpsIter::ChangeOpsIter(std::span<const std::uint8_t> data, const ChangeOpsColumns& c)
    : obj_(c.obj ? column_range::ObjIdIter(data, c.obj->first, c.obj->second)
                 : column_range::ObjIdIter()),
      key_(data, c.key_actor, c.key_counter, c.key_string),
      insert_(slice(data, c.insert)),
      action_(slice(data, c.action)),
      value_(data, c.value),
      pred_(data, c.pred_group, c.pred_actor, c.pred_counter),
      expand_(slice(data, c.expand)),
      mark_name_(slice(data, c.mark_name)) {}

strata::expected<bool, ReadChangeOpError> ChangeOpsIter::next_view(StoredOpView& op) {
  if (failed_) return false;
  auto fail = [&](DecodeColumnError e) {
    failed_ = true;
    return strata::unexpected(ReadChangeOpError(std::move(e)));
  };
  auto action = action_.next();
  if (!action) return fail(DecodeColumnError::decode_raw("action", action.error()));
  if (!*action) return false;
  auto obj = obj_.next();
  if (!obj) return fail(std::move(obj.error()).in_column("obj"));
  op.obj = *obj;
  auto key = key_.next();
  if (!key) {
    if (key.error().path() == "key") return fail(std::move(key.error()));
    return fail(std::move(key.error()).in_column("key"));
  }
  if (!*key) return fail(DecodeColumnError::unexpected_null("key"));
  op.key = std::move(**key);
  auto insert = insert_.next();
  if (!insert) return fail(DecodeColumnError::decode_raw("insert", insert.error()));
  op.insert = insert->value_or(false);
  if (!**action) return fail(DecodeColumnError::unexpected_null("action"));
  op.action = ***action;
  auto val = value_.next_stored();
  if (!val) return fail(std::move(val.error()).in_column("value"));
  if (!*val) return fail(DecodeColumnError::unexpected_null("value"));
  op.val = **val;
  auto pred = pred_.next();
  if (!pred) return fail(std::move(pred.error()).in_column("pred"));
  if (!*pred) return fail(DecodeColumnError::unexpected_null("pred"));
  op.pred = std::move(**pred);
  auto expand = expand_.next();
  if (!expand) return fail(DecodeColumnError::decode_raw("expand", expand.error()));
  op.expand = expand->value_or(false);
  auto mark = mark_name_.next();
  if (!mark) return fail(DecodeColumnError::decode_raw("mark_name", mark.error()));
  op.mark_name.reset();
  if (*mark && **mark) op.mark_name = ***mark;
  if (op.action > 7) {
    failed_ = true;
    return strata::unexpected(ReadChangeOpError::unknown_action(op.action));
  }
  if (op.action == 5 && op.val.kind != ScalarKind::Int && op.val.kind != ScalarKind::Uint) {
    failed_ = true;
    return strata::unexpected(ReadChangeOpError::non_numeric_inc());
  }
  return true;
}

std::uint64_t ChangeOpsIter::take_run_characters(const ObjId& obj, std::uint32_t key_counter, std::uint64_t max,
                                                std::vector<std::uint8_t>& text,
                                                std::vector<std::uint32_t>& ends) {
  if (failed_) return 0;
  const auto* action = action_.repeating();
  if (!action || !*action || **action != static_cast<std::uint64_t>(strata::Action::Set)) return 0;
  std::uint64_t n = std::min(max, action_.repeats_left());
  n = obj_.repeats_ahead(obj, n);
  n = key_.chain_ahead(0, key_counter, n);
  n = std::min(n, insert_.left_in_run(true));
  n = pred_.empty_ahead(n);
  if (!expand_.done()) n = std::min(n, expand_.left_in_run(false));
  if (!mark_name_.done()) {
    const auto* mark = mark_name_.repeating();
    n = mark && !*mark ? std::min(n, mark_name_.repeats_left()) : 0;
  }
  if (n == 0) return 0;
  n = value_.take_characters(n, text, ends);
  if (n == 0) return 0;
  action_.pass_repeated(n);
  obj_.pass_repeated(n);
  key_.pass_chain(n);
  insert_.pass(n);
  pred_.pass_empty(n);
  if (!expand_.done()) expand_.pass(n);
  if (!mark_name_.done()) mark_name_.pass_repeated(n);
  return n;
}

strata::expected<std::optional<StoredOp>, ReadChangeOpError> ChangeOpsIter::next() {
  StoredOpView v;
  auto read = next_view(v);
  if (!read) return strata::unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  StoredOp op;
  op.obj = v.obj;
  op.key = std::move(v.key);
  op.insert = v.insert;
  op.action = v.action;
  auto val = op_set2::ScalarValue::decode(v.val.meta, v.val.bytes);
  STRATA_CHECK(val.has_value(), "a value decodes as it did when read");
  op.val = val->to_public();
  op.pred = std::move(v.pred);
  op.expand = v.expand;
  if (v.mark_name) op.mark_name = std::string(*v.mark_name);
  return std::optional<StoredOp>(std::move(op));
}

}  // namespace plait::storage
