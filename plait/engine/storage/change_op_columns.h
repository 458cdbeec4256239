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
#include "plait/engine/storage/byte_cursor.h"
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
  // The same written from at on, into kMaxDirectory bytes of room; answers where it ends.
  std::uint8_t* write_directory(std::uint8_t* at) const;
  // The most bytes a directory takes.
  static constexpr std::size_t kMaxDirectory = 10 + 14 * (5 + 10);
  ChangeOpsColumns shifted(std::size_t by) const;
};

// Appends every column of the ops to out.
ChangeOpsColumns encode_change_op_columns(std::span<const StoredOp> ops,
                                          std::vector<std::uint8_t>& out);

// One op's fields as its columns hold them (actors change-local), gathered in one pass over
// the ops so that each column is then encoded from these small rows, not from the op records.
struct ChangeOpRow {
  // Left unset: the gathering pass writes every field, so sizing the list costs no pass.
  ChangeOpRow() {}
  std::uint64_t obj_actor;
  std::uint64_t obj_counter;
  std::uint64_t key_actor;
  std::int64_t key_counter;
  std::uint64_t action;
  std::uint64_t value_meta;
  std::uint64_t num_pred;
  bool has_obj;        // not the root
  bool key_elem;       // an element key, the head included
  bool key_has_actor;  // an element key other than the head
  bool insert;
  bool expand;
};

// Rows alike but for their key counters, which ascend by one from row.key_counter: a run of
// characters or of deletes is gathered as a few of these rather than a row each. op is the
// index of the op the row is of, kNoOp for a run's.
struct ChangeOpRows {
  static constexpr std::size_t kNoOp = ~std::size_t{0};
  ChangeOpRow row;
  std::uint64_t count = 0;
  std::size_t op = kNoOp;
};

// Predecessors whose counters ascend by one from first's, all of first's actor.
struct PredRun {
  OpId first;
  std::uint64_t count = 0;
};

// The room encode_change_op_columns gathers into, kept per thread from change to change.
struct ChangeOpScratch {
  std::vector<ChangeOpRows> rows;
  std::vector<PredRun> preds;
  std::vector<std::uint8_t> raw;  // the value column's raw bytes
  // Empties the lists, giving back the room of a large change.
  void reset();
  // Adds count rows of a run, joining them to the last rows when they go on from them.
  void add_run_rows(const ChangeOpRow& row, std::uint64_t count);
  // Adds count predecessors ascending from first, joining them to the last when they go on.
  void add_preds(OpId first, std::uint64_t count);
};
ChangeOpScratch& change_op_scratch();

// Characters a text splice inserted one after another, as the encoder reads them: element i
// has id first + i (the committing actor's), follows element i - 1 (the first follows key),
// and inserts the string of text between ends[i - 1] (0 for the first) and ends[i].
struct InsertedRun {
  ObjId obj;
  ElemId key;
  std::uint32_t first = 0;
  std::uint32_t actor = 0;  // of the ids
  std::span<const std::uint8_t> text;
  std::span<const std::uint32_t> ends;
};

// Deletes a splice made of the elements it walked, as the encoder reads them: delete i has id
// first + i (the committing actor's), deletes element keys[i] and names preds from
// pred_ends[i - 1] (0 for the first) to pred_ends[i]. Every one has the same action and value
// metadata (a delete's, as the caller's op records give them).
struct DeletedRun {
  ObjId obj;
  std::uint32_t first = 0;
  std::uint64_t action = 0;
  std::uint64_t value_meta = 0;
  std::span<const ElemId> keys;
  std::span<const OpId> preds;
  std::span<const std::uint32_t> pred_ends;
};

// The same for ops of any record with StoredOp's fields (its value named val or value), each
// actor index of their ids passed through local: a transaction's ops, which carry document
// actor indexes, are written without being copied into StoredOps first. Runs, when given, are
// the transaction's runs of inserted characters (their ids lie among those of ops; ops then
// carry ids): they are encoded in place without an op record or a row per character, and so
// are the runs of deletes.
template <class Op, class Local>
ChangeOpsColumns encode_change_op_columns(std::span<const Op> ops, std::span<const InsertedRun> runs,
                                          std::span<const DeletedRun> deleted, const Local& local,
                                          std::vector<std::uint8_t>& out) {
  using namespace encoding;
  using Opt = std::optional<std::uint64_t>;
  using Str = std::optional<std::string_view>;
  std::size_t n = ops.size();
  for (const InsertedRun& run : runs) n += run.ends.size();
  for (const DeletedRun& run : deleted) n += run.keys.size();
  if (tracing()) trace("encoding change ops", std::to_string(n) + " ops");
  ChangeOpScratch& scratch = change_op_scratch();
  scratch.reset();
  // Calls f(k) for the k-th op, g(run) for each run of inserts and h(run) for each run of
  // deletes, in counter order.
  const auto in_order = [&](const auto& f, const auto& g, const auto& h) {
    std::size_t k = 0;
    if constexpr (requires { ops[0].id; }) {
      std::size_t a = 0, b = 0;
      while (a < runs.size() || b < deleted.size()) {
        const bool ins = b == deleted.size() || (a < runs.size() && runs[a].first < deleted[b].first);
        const std::uint32_t first = ins ? runs[a].first : deleted[b].first;
        for (; k < ops.size() && ops[k].id.counter < first; ++k) f(k);
        if (ins) g(runs[a++]);
        else h(deleted[b++]);
      }
    }
    for (; k < ops.size(); ++k) f(k);
  };
  // A row of an op in obj with an element key and no expand, its other fields unset.
  const auto row_in = [&](const ObjId& obj) {
    ChangeOpRow r;
    r.has_obj = !obj.is_root();
    r.obj_actor = r.has_obj ? local(obj.id.actor) : 0;
    r.obj_counter = r.has_obj ? obj.id.counter : 0;
    r.key_elem = true;
    r.expand = false;
    return r;
  };
  const auto set_key = [&](ChangeOpRow& r, const ElemId& key) {
    r.key_counter = static_cast<std::int64_t>(key.id.counter);
    r.key_has_actor = !key.is_head();
    r.key_actor = r.key_has_actor ? local(key.id.actor) : 0;
  };
  bool any_key_string = false, any_mark_name = false;
  // One pass gathers the rows, the predecessors and the raw values, in counter order.
  in_order(
      [&](std::size_t i) {
        const Op& op = ops[i];
        ChangeOpRow r = row_in(op.obj);
        const auto* el = std::get_if<ElemId>(&op.key);
        r.key_elem = el != nullptr;
        if (el) {
          set_key(r, *el);
        } else {
          r.key_counter = 0;
          r.key_has_actor = false;
          r.key_actor = 0;
        }
        any_key_string |= el == nullptr;
        r.insert = op.insert;
        r.action = static_cast<std::uint64_t>(op.action);
        if constexpr (requires { op.val; }) r.value_meta = append_raw_value(op.val, scratch.raw);
        else r.value_meta = append_raw_value(op.value, scratch.raw);
        r.num_pred = op.pred.size();
        for (const OpId& p : op.pred) scratch.add_preds(OpId{p.counter, local(p.actor)}, 1);
        r.expand = op.expand;
        any_mark_name |= op.mark_name.has_value();
        scratch.rows.push_back(ChangeOpRows{r, 1, i});
      },
      [&](const InsertedRun& run) {
        scratch.raw.insert(scratch.raw.end(), run.text.begin(), run.text.end());
        ChangeOpRow r = row_in(run.obj);
        r.insert = true;
        r.action = 1;  // a put
        r.num_pred = 0;
        // Element i follows element i - 1: the rows of characters of one width are one step.
        std::uint32_t begin = 0;
        for (std::size_t i = 0; i < run.ends.size();) {
          const std::uint32_t len = run.ends[i] - begin;
          std::size_t j = i + 1;
          while (j < run.ends.size() && run.ends[j] - run.ends[j - 1] == len) ++j;
          if (i == 0) set_key(r, run.key);
          else set_key(r, ElemId{OpId{static_cast<std::uint32_t>(run.first + i - 1), run.actor}});
          r.value_meta = (static_cast<std::uint64_t>(len) << 4) | 6;
          if (i == 0 && j > 1) {
            // The first follows the run's key, the others the run's own elements.
            scratch.add_run_rows(r, 1);
            set_key(r, ElemId{OpId{run.first, run.actor}});
            scratch.add_run_rows(r, j - 1);
          } else {
            scratch.add_run_rows(r, j - i);
          }
          begin = run.ends[j - 1];
          i = j;
        }
      },
      [&](const DeletedRun& run) {
        // Elements typed one after another are deleted in a stretch of ascending ids, each
        // overwriting the one op that made it: such a stretch is one step, its ops' too.
        const auto follows = [](const OpId& a, const OpId& b) { return b.actor == a.actor && b.counter == a.counter + 1; };
        for (std::size_t i = 0; i < run.preds.size();) {
          std::size_t j = i + 1;
          while (j < run.preds.size() && follows(run.preds[j - 1], run.preds[j])) ++j;
          scratch.add_preds(OpId{run.preds[i].counter, local(run.preds[i].actor)}, j - i);
          i = j;
        }
        ChangeOpRow r = row_in(run.obj);
        r.insert = false;
        r.action = run.action;
        r.value_meta = run.value_meta;
        const auto preds_of = [&](std::size_t i) { return run.pred_ends[i] - (i == 0 ? 0 : run.pred_ends[i - 1]); };
        for (std::size_t i = 0; i < run.keys.size();) {
          std::size_t j = i + 1;
          while (j < run.keys.size() && !run.keys[j - 1].is_head() && follows(run.keys[j - 1].id, run.keys[j].id) &&
                 preds_of(j) == preds_of(i))
            ++j;
          set_key(r, run.keys[i]);
          r.num_pred = preds_of(i);
          scratch.add_run_rows(r, j - i);
          i = j;
        }
      });
  const std::vector<ChangeOpRows>& rows = scratch.rows;
  // The values of one column over every row, in counter order, a step of rows at a time.
  const auto column = [&](const auto& value) {
    return [&](const auto& take) {
      for (const ChangeOpRows& g : rows)
        take(value(g.row, g.op == ChangeOpRows::kNoOp ? nullptr : &ops[g.op]), g.count);
    };
  };
  ChangeOpsColumns c;
  const ByteRange obj_actor = encode_each<UintColumn, ByteRange>(out, column([](const ChangeOpRow& r, const Op*) {
    return r.has_obj ? Opt(r.obj_actor) : Opt();
  }));
  const ByteRange obj_counter = encode_each<UintColumn, ByteRange>(out, column([](const ChangeOpRow& r, const Op*) {
    return r.has_obj ? Opt(r.obj_counter) : Opt();
  }));
  if (!obj_actor.empty() && !obj_counter.empty()) c.obj = std::pair{obj_actor, obj_counter};
  c.key_actor = encode_each<UintColumn, ByteRange>(out, column([](const ChangeOpRow& r, const Op*) {
    return r.key_has_actor ? Opt(r.key_actor) : Opt();
  }));
  c.key_counter = encode_each<DeltaColumn, ByteRange>(out, [&](const auto& take) {
    for (const ChangeOpRows& g : rows)
      take(g.row.key_elem ? std::optional<std::int64_t>(g.row.key_counter) : std::nullopt, g.count, true);
  });
  // Only nulls (no op has a string key) write nothing.
  c.key_string = any_key_string ? encode_each<StringColumn, ByteRange>(out, column([](const ChangeOpRow&, const Op* op) {
    const auto* s = op ? std::get_if<std::string>(&op->key) : nullptr;
    return s ? Str(*s) : std::nullopt;
  }))
                                : ByteRange{out.size(), out.size()};
  // Always written, even when no op inserts.
  c.insert = encode_flags<ByteRange>(out, n, column([](const ChangeOpRow& r, const Op*) { return r.insert; }), true);
  c.action = encode_each<UintColumn, ByteRange>(out, column([](const ChangeOpRow& r, const Op*) { return Opt(r.action); }));
  {
    // The metadata words never are null: as the value encoder writes them, raw bytes after.
    const ByteRange meta =
        encode_each<UintColumn, ByteRange>(out, column([](const ChangeOpRow& r, const Op*) { return Opt(r.value_meta); }));
    const std::size_t raw_start = out.size();
    out.insert(out.end(), scratch.raw.begin(), scratch.raw.end());
    c.value = ValueRange{meta, ByteRange{raw_start, out.size()}};
  }
  c.pred_group = encode_each<UintColumn, ByteRange>(out, column([](const ChangeOpRow& r, const Op*) { return Opt(r.num_pred); }));
  c.pred_actor = encode_each<UintColumn, ByteRange>(out, [&](const auto& take) {
    for (const PredRun& p : scratch.preds) take(Opt(p.first.actor), p.count);
  });
  c.pred_counter = encode_each<DeltaColumn, ByteRange>(out, [&](const auto& take) {
    for (const PredRun& p : scratch.preds) take(std::optional<std::int64_t>(p.first.counter), p.count, true);
  });
  c.expand = encode_flags<ByteRange>(out, n, column([](const ChangeOpRow& r, const Op*) { return r.expand; }));
  c.mark_name = any_mark_name ? encode_each<StringColumn, ByteRange>(out, column([](const ChangeOpRow&, const Op* op) {
    return op && op->mark_name ? Str(*op->mark_name) : std::nullopt;
  }))
                              : ByteRange{out.size(), out.size()};
  scratch.reset();
  return c;
}

template <class Op, class Local>
ChangeOpsColumns encode_change_op_columns(std::span<const Op> ops, std::span<const InsertedRun> runs,
                                          const Local& local, std::vector<std::uint8_t>& out) {
  return encode_change_op_columns(ops, runs, std::span<const DeletedRun>(), local, out);
}

template <class Op, class Local>
ChangeOpsColumns encode_change_op_columns(std::span<const Op> ops, const Local& local,
                                          std::vector<std::uint8_t>& out) {
  return encode_change_op_columns(ops, std::span<const InsertedRun>(), local, out);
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
  constexpr std::size_t kLone = 1 + 10;  // a literal run of one number
  const auto* el = std::get_if<ElemId>(&op.key);
  const auto* key = std::get_if<std::string>(&op.key);
  // The bytes go through a cursor into room made for each part; positions count from the
  // vector's start, read once per part, as a byte store may alias the vector's own pointers.
  std::uint8_t* data = nullptr;
  ByteCursor cursor(nullptr, nullptr);
  const auto open = [&](std::size_t room) {
    const std::size_t start = out.size();
    out.resize(start + room);
    data = out.data();
    cursor = ByteCursor(data + start, data + out.size());
  };
  const auto close = [&] { out.resize(static_cast<std::size_t>(cursor.at() - data)); };
  const auto column = [&](auto&& write) {
    const auto start = static_cast<std::size_t>(cursor.at() - data);
    write();
    return ByteRange{start, static_cast<std::size_t>(cursor.at() - data)};
  };
  const auto lone_uint = [&](std::uint64_t v) {
    return column([&] {
      cursor.byte(0x7F);
      cursor.uleb(v);
    });
  };
  const auto lone_int = [&](std::int64_t v) {
    return column([&] {
      cursor.byte(0x7F);
      cursor.sleb(v);
    });
  };
  const auto lone_string = [&](std::string_view v) {
    return column([&] {
      cursor.byte(0x7F);
      cursor.uleb(v.size());
      cursor.bytes(v);
    });
  };
  // A boolean column starts with a run of false: true is no falses, then one true.
  const auto lone_bool = [&](bool v, bool force) {
    return column([&] {
      if (v) cursor.byte(0);
      if (v || force) cursor.byte(1);
    });
  };
  open(6 * kLone + (key ? key->size() : 0) + 2);
  if (!op.obj.is_root()) c.obj = std::pair{lone_uint(local(op.obj.id.actor)), lone_uint(op.obj.id.counter)};
  if (el) {
    if (!el->is_head()) c.key_actor = lone_uint(local(el->id.actor));
    c.key_counter = lone_int(static_cast<std::int64_t>(el->id.counter));
  } else {
    c.key_string = lone_string(*key);
  }
  c.insert = lone_bool(op.insert, true);
  c.action = lone_uint(static_cast<std::uint64_t>(op.action));
  c.value.meta = lone_uint(op.value.meta().word);
  close();
  const std::size_t raw_start = out.size();
  op.value.encode_raw(out);
  c.value.raw = ByteRange{raw_start, out.size()};
  open(3 * kLone + 2 + (op.mark_name ? kLone + op.mark_name->size() : 0));
  c.pred_group = lone_uint(op.pred.size());
  if (!op.pred.empty()) {
    c.pred_actor = lone_uint(local(op.pred.front().actor));
    c.pred_counter = lone_int(static_cast<std::int64_t>(op.pred.front().counter));
  }
  c.expand = lone_bool(op.expand, false);
  if (op.mark_name) c.mark_name = lone_string(*op.mark_name);
  close();
  return c;
}

// One op of a change as next reads it, with its value and mark name left as views of the
// change's bytes.
struct StoredOpView {
  ObjId obj;
  StoredKey key;
  bool insert = false;
  std::uint64_t action = 0;
  column_range::ValueIter::Stored val;
  std::vector<OpId> pred;
  bool expand = false;
  std::optional<std::string_view> mark_name;
};

class ChangeOpsIter {
 public:
  ChangeOpsIter(std::span<const std::uint8_t> data, const ChangeOpsColumns& cols);
  // The next op, nothing once the action column ends, or the first error (then nothing more).
  strata::expected<std::optional<StoredOp>, ReadChangeOpError> next();
  // The same read into op, copying nothing: false once the action column ends.
  strata::expected<bool, ReadChangeOpError> next_view(StoredOpView& op);
  // Reads, up to max, the next ops that continue a run of inserted characters in obj: each
  // an insert of a string of one code point after the element {key_counter + i, author},
  // without predecessors, expand or mark name, told from the runs every column is reading
  // without decoding an op at a time. Their text goes to text and the end of each to ends;
  // answers how many (0 when the next op is not such a character; next_view then reads it).
  // For a verified change, whose values were checked when it was read.
  std::uint64_t take_run_characters(const ObjId& obj, std::uint32_t key_counter, std::uint64_t max,
                                    std::vector<std::uint8_t>& text, std::vector<std::uint32_t>& ends);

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
