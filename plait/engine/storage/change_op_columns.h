#pragma once
// The op columns of a change chunk: where each lies, how ops are written into them and read
// back. Actor indexes are change-local: 0 is the author, i >= 1 the i-th other actor.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/column_encoders.h"
#include "plait/engine/columnar/column_ranges.h"
#include "plait/engine/columnar/value_column.h"
#include "plait/engine/storage/columns.h"
#include "plait/engine/storage/trace.h"
#include "strata/check.h"
#include "strata/pack.h"

namespace plait::storage {

// One op of a change as stored: ids carry change-local actor indexes.
struct StoredOp {
  ObjId obj;
  StoredKey key;
  bool insert = false;
  std::uint64_t action = 0;
  ScalarValue val;
  std::vector<OpId> pred;
  bool expand = false;
  std::optional<std::string> mark_name;
  friend bool operator==(const StoredOp&, const StoredOp&) = default;
};

class ReadChangeOpError {
 public:
  enum class Kind { DecodeError, UnknownAction, NonNumericInc, CounterTooLarge, TooManyOps };
  ReadChangeOpError(DecodeColumnError e) : kind_(Kind::DecodeError), decode_(std::move(e)) {}
  static ReadChangeOpError unknown_action(std::uint64_t code) {
    ReadChangeOpError e(Kind::UnknownAction);
    e.code_ = code;
    return e;
  }
  static ReadChangeOpError non_numeric_inc() { return ReadChangeOpError(Kind::NonNumericInc); }
  static ReadChangeOpError counter_too_large() { return ReadChangeOpError(Kind::CounterTooLarge); }
  static ReadChangeOpError too_many_ops() { return ReadChangeOpError(Kind::TooManyOps); }
  Kind kind() const { return kind_; }
  std::string to_string() const;

 private:
  explicit ReadChangeOpError(Kind k) : kind_(k), decode_(DecodeColumnError::unexpected_null("")) {}
  Kind kind_;
  DecodeColumnError decode_;
  std::uint64_t code_ = 0;
};

// Why a directory does not fit the change op columns: a layout error or a mismatching column.
class ChangeColumnsError {
 public:
  ChangeColumnsError(BadColumnLayout e) : layout_(e) {}
  static ChangeColumnsError mismatching_column(std::size_t index) {
    ChangeColumnsError e;
    e.index_ = index;
    return e;
  }
  // The layout text, or "mismatching column at {}.".
  std::string to_string() const;

 private:
  ChangeColumnsError() = default;
  std::optional<BadColumnLayout> layout_;
  std::size_t index_ = 0;
};

class ChangeOpsIter;

struct ChangeOpsColumns {
  std::optional<std::pair<ByteRange, ByteRange>> obj;  // actor, counter
  ByteRange key_actor, key_counter, key_string;
  ByteRange insert;
  ByteRange action;
  ValueRange value;
  ByteRange pred_group, pred_actor, pred_counter;
  ByteRange expand;
  ByteRange mark_name;

  // From a directory whose ranges index data_len bytes of op column data.
  static strata::expected<ChangeOpsColumns, ChangeColumnsError> try_from(std::size_t data_len,
                                                                         const RawColumns& raw);
  ChangeOpsIter iter(std::span<const std::uint8_t> data) const;
  // The non-empty columns, ascending by spec.
  std::vector<RawColumn> specs() const;
  // Appends the column directory of specs() (as RawColumns writes it) without building it.
  void write_directory(std::vector<std::uint8_t>& out) const;
  ChangeOpsColumns shifted(std::size_t by) const;
};

// Appends every column of the ops to out.
ChangeOpsColumns encode_change_op_columns(std::span<const StoredOp> ops,
                                          std::vector<std::uint8_t>& out);

// The same for ops of any record with StoredOp's fields (its value named val or value), each
// actor index of their ids passed through local: a transaction's ops, which carry document
// actor indexes, are written without being copied into StoredOps first.
template <class Op, class Local>
ChangeOpsColumns encode_change_op_columns(std::span<const Op> ops, const Local& local,
                                          std::vector<std::uint8_t>& out) {
  using namespace encoding;
  using Opt = std::optional<std::uint64_t>;
  using Str = std::optional<std::string_view>;
  if (tracing()) trace("encoding change ops", std::to_string(ops.size()) + " ops");
  ChangeOpsColumns c;
  const ByteRange obj_actor = encode_items<UintColumn, ByteRange>(out, ops, [&](const Op& op) {
    return op.obj.is_root() ? Opt() : Opt(local(op.obj.id.actor));
  });
  const ByteRange obj_counter = encode_items<UintColumn, ByteRange>(out, ops, [](const Op& op) {
    return op.obj.is_root() ? Opt() : Opt(op.obj.id.counter);
  });
  if (!obj_actor.empty() && !obj_counter.empty()) c.obj = std::pair{obj_actor, obj_counter};
  c.key_actor = encode_items<UintColumn, ByteRange>(out, ops, [&](const Op& op) {
    const auto* el = std::get_if<ElemId>(&op.key);
    return el && !el->is_head() ? Opt(local(el->id.actor)) : Opt();
  });
  c.key_counter = encode_items<DeltaColumn, ByteRange>(out, ops, [](const Op& op) {
    const auto* el = std::get_if<ElemId>(&op.key);
    return el ? std::optional<std::int64_t>(el->id.counter) : std::nullopt;
  });
  c.key_string = encode_items<StringColumn, ByteRange>(out, ops, [](const Op& op) {
    const auto* s = std::get_if<std::string>(&op.key);
    return s ? Str(*s) : std::nullopt;
  });
  // Always written, even when no op inserts.
  c.insert = encode_items<BooleanColumn, ByteRange>(out, ops, [](const Op& op) { return op.insert; }, true);
  c.action = encode_items<UintColumn, ByteRange>(
      out, ops, [](const Op& op) { return Opt(static_cast<std::uint64_t>(op.action)); });
  {
    ValueEncoder e(out);
    for (const Op& op : ops) {
      if constexpr (requires { op.val; }) e.append_value(op.val);
      else e.append_value(op.value);
    }
    c.value = e.finish(out);
  }
  c.pred_group = encode_items<UintColumn, ByteRange>(out, ops, [](const Op& op) { return Opt(op.pred.size()); });
  std::size_t num_preds = 0;
  for (const Op& op : ops) num_preds += op.pred.size();
  std::vector<OpId> preds;
  preds.reserve(num_preds);
  for (const Op& op : ops)
    for (const OpId& p : op.pred) preds.push_back(OpId{p.counter, local(p.actor)});
  c.pred_actor = encode_items<UintColumn, ByteRange>(out, preds, [](const OpId& p) { return Opt(p.actor); });
  c.pred_counter = encode_items<DeltaColumn, ByteRange>(
      out, preds, [](const OpId& p) { return std::optional<std::int64_t>(p.counter); });
  c.expand = encode_items<BooleanColumn, ByteRange>(out, ops, [](const Op& op) { return op.expand; });
  c.mark_name = encode_items<StringColumn, ByteRange>(
      out, ops, [](const Op& op) { return op.mark_name ? Str(*op.mark_name) : std::nullopt; });
  return c;
}

// The columns encode_change_op_columns writes for one op with at most one predecessor (what
// a keystroke commits), byte for byte, written straight out: each column then holds a literal
// run of one value, a boolean's runs, or nothing. Op is a record whose value has the op set's
// form (meta() and encode_raw).
template <class Op, class Local>
ChangeOpsColumns encode_lone_change_op(const Op& op, const Local& local, std::vector<std::uint8_t>& out) {
  STRATA_CHECK(op.pred.size() <= 1, "a lone op has at most one predecessor");
  if (tracing()) trace("encoding change ops", "1 ops");
  ChangeOpsColumns c;
  const auto column = [&](auto&& write) {
    const std::size_t start = out.size();
    write();
    return ByteRange{start, out.size()};
  };
  const auto lone_uint = [&](std::uint64_t v) {
    return column([&] {
      out.push_back(0x7F);
      strata::write_uleb(out, v);
    });
  };
  const auto lone_int = [&](std::int64_t v) {
    return column([&] {
      out.push_back(0x7F);
      strata::write_sleb(out, v);
    });
  };
  const auto lone_string = [&](std::string_view v) {
    return column([&] {
      out.push_back(0x7F);
      strata::write_uleb(out, v.size());
      out.insert(out.end(), v.begin(), v.end());
    });
  };
  // A boolean column starts with a run of false: true is no falses, then one true.
  const auto lone_bool = [&](bool v, bool force) {
    return column([&] {
      if (v) out.push_back(0);
      if (v || force) out.push_back(1);
    });
  };
  if (!op.obj.is_root()) c.obj = std::pair{lone_uint(local(op.obj.id.actor)), lone_uint(op.obj.id.counter)};
  if (const auto* el = std::get_if<ElemId>(&op.key)) {
    if (!el->is_head()) c.key_actor = lone_uint(local(el->id.actor));
    c.key_counter = lone_int(static_cast<std::int64_t>(el->id.counter));
  } else {
    c.key_string = lone_string(std::get<std::string>(op.key));
  }
  c.insert = lone_bool(op.insert, true);
  c.action = lone_uint(static_cast<std::uint64_t>(op.action));
  c.value.meta = lone_uint(op.value.meta().word);
  c.value.raw = column([&] { op.value.encode_raw(out); });
  c.pred_group = lone_uint(op.pred.size());
  if (!op.pred.empty()) {
    c.pred_actor = lone_uint(local(op.pred.front().actor));
    c.pred_counter = lone_int(static_cast<std::int64_t>(op.pred.front().counter));
  }
  c.expand = lone_bool(op.expand, false);
  if (op.mark_name) c.mark_name = lone_string(*op.mark_name);
  return c;
}

class ChangeOpsIter {
 public:
  ChangeOpsIter(std::span<const std::uint8_t> data, const ChangeOpsColumns& cols);
  // The next op, nothing once the action column ends, or the first error (then nothing more).
  strata::expected<std::optional<StoredOp>, ReadChangeOpError> next();

 private:
  column_range::ObjIdIter obj_;
  column_range::KeyIter key_;
  encoding::BooleanDecoder insert_;
  encoding::RleDecoder<std::uint64_t> action_;
  column_range::ValueIter value_;
  OpIdListIter pred_;
  encoding::BooleanDecoder expand_;
  encoding::RleDecoder<std::string_view> mark_name_;
  bool failed_ = false;
};

}  // namespace plait::storage
