/*
 * Turns a column directory into named byte ranges and back, and reads or writes the change rows
 * those ranges hold. try_from sorts the directory into fields, iter opens decoders on the change
 * columns' slices of the data, and each successful next_into takes one row's values from them, so
 * the decoders must move in step. Dependencies lie flat in one column, with a count per row in
 * another. The encoder appends columns in the order in which specs lists them, which lets its
 * caller treat the data as contiguous.
 */
#include "plait/engine/storage/doc_columns.h"

#include <algorithm>

#include "plait/engine/columnar/column_encoders.h"
#include "plait/engine/storage/change_rows.h"
#include "plait/engine/storage/directory_slots.h"
#include "strata/check.h"

namespace plait::storage {

namespace {

// An empty range passes wherever it lies and gives an empty span, so a column that the directory
// lacks becomes a decoder with no input.
std::span<const std::uint8_t> slice(std::span<const std::uint8_t> data, ByteRange r) {
  STRATA_CHECK(r.end <= data.size() || r.empty(), "column inside the checked data");
  return r.empty() ? std::span<const std::uint8_t>{} : data.subspan(r.start, r.len());
}

void add(std::vector<RawColumn>& out, std::uint32_t spec, ByteRange r) {
  if (!r.empty()) out.push_back(RawColumn{ColumnSpec{spec}, r});
}

}  // namespace

strata::expected<DocChangeColumns, ReadChangeError> DocChangeColumns::try_from(const Columns& columns) {
  DocChangeColumns d;
  const SingleSlot singles[] = {{0x01, &d.actor}, {0x03, &d.seq},  {0x13, &d.max_op},
                                {0x23, &d.time},  {0x35, &d.message}};
  // Answers true for a column stored in d, false to let it fall through to other, and an error
  // when the spec word is known but the column has the wrong shape.
  auto special = [&](std::size_t i, const Column& c,
                     std::uint32_t word) -> strata::expected<bool, ReadChangeError> {
    if (word == 0x40) {
      const auto* g = std::get_if<GroupColumn>(&c);
      if (!g) return strata::unexpected(ReadChangeError::mismatching_column(i));
      d.deps_group = g->num;
      if (g->members.empty()) return true;
      const auto* first = std::get_if<GroupedSingle>(&g->members[0]);
      if (!first || first->kind != RangeKind::Delta)
        return strata::unexpected(ReadChangeError::mismatching_column(5));
      if (g->members.size() > 1) return strata::unexpected(ReadChangeError::mismatching_column(i));
      d.deps_index = first->range;
      return true;
    }
    if (word == 0x56) {
      const auto* v = std::get_if<ValueColumn>(&c);
      if (!v) return strata::unexpected(ReadChangeError::mismatching_column(i));
      d.extra = ValueRange{v->meta, v->raw};
      return true;
    }
    return false;
  };
  if (auto bad = sort_directory<ReadChangeError>(columns, singles, special, [&](const Column& c) { d.other.push_back(other_of(c)); }))
    return strata::unexpected(std::move(*bad));
  return d;
}

std::vector<RawColumn> DocChangeColumns::specs() const {
  std::vector<RawColumn> out;
  add(out, 0x01, actor);
  add(out, 0x03, seq);
  add(out, 0x13, max_op);
  add(out, 0x23, time);
  add(out, 0x35, message);
  add(out, 0x40, deps_group);
  add(out, 0x43, deps_index);
  add(out, 0x56, extra.meta);
  add(out, 0x57, extra.raw);
  return out;
}

DocChangeColumns::Iter DocChangeColumns::iter(std::span<const std::uint8_t> data) const {
  return Iter(data, *this);
}

DocChangeColumns::Iter::Iter(std::span<const std::uint8_t> data, const DocChangeColumns& c)
    : actor_(slice(data, c.actor)),
      seq_(slice(data, c.seq)),
      max_op_(slice(data, c.max_op)),
      time_(slice(data, c.time)),
      message_(slice(data, c.message)),
      deps_group_(slice(data, c.deps_group)),
      deps_index_(slice(data, c.deps_index)),
      extra_(data, c.extra) {}

strata::expected<std::optional<ChangeMetadata>, ReadChangeError> DocChangeColumns::Iter::next() {
  ChangeRows one;
  auto read = next_into(one);
  if (!read) return strata::unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  return std::optional<ChangeMetadata>(std::move(one.to_metadata().front()));
}

void DocChangeColumns::Iter::reserve(ChangeRows& rows, std::uint64_t max_rows) const {
  // A copy of the deps counts, read ahead to its end or its first fault: a hint only, the
  // rows themselves are checked as they are read.
  encoding::RleDecoder<std::uint64_t> counts = deps_group_;
  std::uint64_t n = 0, deps = 0;
  for (;;) {
    auto c = counts.next();
    if (!c || !*c) break;
    // A null count weighs as zero. Since n + deps never passes max_rows, the subtraction below
    // cannot wrap: with max_rows 10, counts 0, 1, 1, 2 cost 1 + 2 + 2 + 3 = 8, and a further 2
    // costs 3, which stops the walk at n = 4 and deps = 4.
    const std::uint64_t d = **c ? std::min<std::uint64_t>(***c, max_rows) : 0;
    // Each row costs the budget itself and its deps.
    if (1 + d > max_rows - n - deps) break;
    ++n;
    deps += d;
  }
  rows.rows.reserve(rows.rows.size() + n);
  rows.deps.reserve(rows.deps.size() + deps);
}

// Takes one value from each per-row column, plus as many dependency indexes as the count says.
// After an error done_ is set, so a later call answers false and does not resume with decoders
// that are out of step.
strata::expected<bool, ReadChangeError> DocChangeColumns::Iter::next_into(ChangeRows& rows) {
  if (done_) return false;
  // The row is filled in place once its actor reads; a failure takes it out again.
  bool placed = false;
  auto fail = [&](ReadChangeError e) {
    done_ = true;
    if (placed) rows.rows.pop_back();
    return strata::unexpected(std::move(e));
  };
  auto column_fail = [&](DecodeColumnError e) { return fail(ReadChangeError::read_column(e)); };
  // Most columns of a document's changes are long runs (one actor, seqs and deps counting up
  // by one, no message): a value repeating its run is taken without decoding; anything else
  // (a new run, a null, an error) is decoded and checked.
  std::uint64_t actor = 0;
  // A run of nulls fails the second test and goes to next(), where a null actor is handled.
  // repeating() only looks, so pass_repeated() has to follow to consume the value.
  if (const auto* a = actor_.repeating(); a && *a) {
    actor = **a;
    actor_.pass_repeated();
  } else {
    auto got = actor_.next();
    if (!got) return column_fail(DecodeColumnError::decode_raw("actor", got.error()));
    // The outer optional is empty when the column has ended, the inner one when the value is null;
    // both lead here.
    if (!*got || !**got) {
      // No actor: the end when any other column has run out too.
      auto s = seq_.next();
      auto m = max_op_.next();
      auto t = time_.next();
      auto d = deps_group_.next();
      // A decoding error does not count as having run out. The reads above consume values, which
      // does no harm because both outcomes set done_.
      if ((s && !*s) || (m && !*m) || (t && !*t) || (d && !*d)) {
        done_ = true;
        return false;
      }
      return fail(ReadChangeError::unexpected_null("actor"));
    }
    actor = ***got;
  }
  // Nothing else is appended to rows.rows during this call, so the reference stays valid until the
  // row is kept or popped.
  ChangeRowView& row = rows.rows.emplace_back();
  placed = true;
  row.actor = actor;
  auto signed_value = [&](encoding::DeltaDecoder& dec, const char* name)
      -> strata::expected<std::int64_t, DecodeColumnError> {
    std::int64_t x = 0;
    if (dec.next_repeated(x)) return x;
    auto v = dec.next();
    if (!v) return strata::unexpected(DecodeColumnError::decode_raw(name, v.error()));
    if (!*v || !**v) return strata::unexpected(DecodeColumnError::unexpected_null(name));
    return ***v;
  };
  auto unsigned_value = [&](encoding::DeltaDecoder& dec, const char* name)
      -> strata::expected<std::uint64_t, DecodeColumnError> {
    auto v = signed_value(dec, name);
    if (!v) return strata::unexpected(std::move(v.error()));
    // Without this test a stored -1 would become 18446744073709551615 in the cast.
    if (*v < 0)
      return strata::unexpected(DecodeColumnError::invalid_value(
          name, "out of range integral type conversion attempted"));
    return static_cast<std::uint64_t>(*v);
  };
  auto seq = unsigned_value(seq_, "seq");
  if (!seq) return column_fail(seq.error());
  row.seq = *seq;
  auto max_op = unsigned_value(max_op_, "max_op");
  if (!max_op) return column_fail(max_op.error());
  row.max_op = *max_op;
  auto time = signed_value(time_, "time");
  if (!time) return column_fail(time.error());
  row.timestamp = *time;
  // A null message is legal, so unlike the actor a run of nulls is taken here too and leaves
  // row.message unset.
  if (const auto* m = message_.repeating()) {
    if (*m) row.message = **m;
    message_.pass_repeated();
  } else {
    auto message = message_.next();
    if (!message) return fail(ReadChangeError::pack(message.error().to_string()));
    if (*message && **message) row.message = ***message;
  }
  std::uint64_t count = 0;
  if (const auto* c = deps_group_.repeating(); c && *c) {
    count = **c;
    deps_group_.pass_repeated();
  } else {
    auto got = deps_group_.next();
    if (!got) return column_fail(DecodeColumnError::decode_raw("deps", got.error()));
    if (!*got || !**got) return column_fail(DecodeColumnError::unexpected_null("deps"));
    count = ***got;
  }
  // Each dependency names another earlier row: a count beyond them claims what is not there.
  if (count > row_) return column_fail(DecodeColumnError::invalid_value("deps", "dependency index out of range"));
  // A failed row leaves no deps behind.
  const std::size_t deps_at = rows.deps.size();
  // Cuts the shared deps list back before fail pops the row, so rows holds what it held before the
  // call.
  auto deps_fail = [&](DecodeColumnError e) {
    rows.deps.resize(deps_at);
    return column_fail(std::move(e));
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    // deps_index_ is one sequence across all rows, so this row must read exactly count values for
    // the next row to start at its own.
    auto dep = signed_value(deps_index_, "deps");
    if (!dep) return deps_fail(std::move(dep.error()));
    // Rows come in the graph's order: a dependency names an earlier row.
    if (*dep < 0 || static_cast<std::uint64_t>(*dep) >= row_)
      return deps_fail(DecodeColumnError::invalid_value("deps", "dependency index out of range"));
    rows.deps.push_back(static_cast<std::uint64_t>(*dep));
  }
  // The row stores a position and a length in the shared list, not a pointer, so growth of
  // rows.deps cannot invalidate it. Rows with 0, 1 and 2 deps, read into an empty list, get
  // deps_at 0, 0 and 1.
  row.deps_at = deps_at;
  row.deps_len = rows.deps.size() - deps_at;
  auto extra = extra_.next_bytes();
  if (!extra) return deps_fail(extra.error());
  // A null leaves extra at its default; a value of another type than bytes is an error.
  if (*extra) {
    if ((*extra)->other) {
      rows.deps.resize(deps_at);
      return fail(ReadChangeError::invalid_extra_bytes());
    }
    row.extra = (*extra)->bytes;
  }
  // Counts the finished rows and so is the exclusive bound for the next row's deps: after three
  // rows, the fourth may name 0 to 2.
  ++row_;
  return true;
}

// The order of the encoding calls matters: each appends its column to out and answers the range it
// took, and the document writer copies this data unchanged behind a directory listed in the same
// order.
DocChangeColumns encode_doc_change_columns(std::span<const ChangeMetadata> rows,
                                           std::vector<std::uint8_t>& out) {
  using namespace encoding;
  DocChangeColumns d;
  using U = std::optional<std::uint64_t>;
  using I = std::optional<std::int64_t>;
  using Row = const ChangeMetadata&;
  d.actor = encode_items<UintColumn, ByteRange>(out, rows, [](Row r) { return U(r.actor); });
  d.seq = encode_items<DeltaColumn, ByteRange>(out, rows, [](Row r) { return I(static_cast<std::int64_t>(r.seq)); });
  d.max_op = encode_items<DeltaColumn, ByteRange>(out, rows, [](Row r) { return I(static_cast<std::int64_t>(r.max_op)); });
  d.time = encode_items<DeltaColumn, ByteRange>(out, rows, [](Row r) { return I(r.timestamp); });
  d.message = encode_items<StringColumn, ByteRange>(out, rows, [](Row r) {
    return r.message ? std::optional<std::string_view>(*r.message) : std::nullopt;
  });
  d.deps_group = encode_items<UintColumn, ByteRange>(out, rows, [](Row r) { return U(r.deps.size()); });
  // Flattened in row order to match the counts: deps {}, {0} and {0, 1} give counts 0, 1, 2 and
  // the list 0, 0, 1.
  std::vector<std::uint64_t> deps;
  for (const auto& r : rows) deps.insert(deps.end(), r.deps.begin(), r.deps.end());
  d.deps_index = encode_items<DeltaColumn, ByteRange>(out, deps, [](std::uint64_t dep) {
    return I(static_cast<std::int64_t>(dep));
  });
  // One bytes value per change, an empty one included (its metadata word is not null), so a
  // document with changes always carries the extra metadata column; the raw column only
  // when some change has extra bytes.
  ValueEncoder e;
  for (const auto& r : rows) e.append_value(ScalarValue::bytes(r.extra));
  d.extra = e.finish(out);
  return d;
}

strata::expected<DocOpColumns, std::size_t> DocOpColumns::try_from(const Columns& columns) {
  DocOpColumns d;
  ByteRange obj_actor, obj_ctr;
  const SingleSlot singles[] = {
      {0x01, &obj_actor},   {0x02, &obj_ctr},  {0x11, &d.key_actor}, {0x13, &d.key_ctr},
      {0x15, &d.key_str},   {0x21, &d.id_actor}, {0x23, &d.id_ctr},  {0x34, &d.insert},
      {0x42, &d.action},    {0x94, &d.expand}, {0xA5, &d.mark_name}};
  auto special = [&](std::size_t i, const Column& c,
                     std::uint32_t word) -> strata::expected<bool, std::size_t> {
    if (word == 0x56) {
      const auto* v = std::get_if<ValueColumn>(&c);
      if (!v) return strata::unexpected(i);
      d.value = ValueRange{v->meta, v->raw};
      return true;
    }
    if (word == 0x80) {
      const auto* g = std::get_if<GroupColumn>(&c);
      if (!g) return strata::unexpected(i);
      d.succ_group = g->num;
      if (g->members.empty()) return true;
      // The size is tested before the members are indexed. A group has either no members or
      // exactly an Rle one followed by a Delta one; anything else is a mismatch.
      const auto* a = g->members.size() == 2 ? std::get_if<GroupedSingle>(&g->members[0]) : nullptr;
      const auto* ctr = g->members.size() == 2 ? std::get_if<GroupedSingle>(&g->members[1]) : nullptr;
      if (!a || !ctr || a->kind != RangeKind::Rle || ctr->kind != RangeKind::Delta)
        return strata::unexpected(i);
      d.succ_actor = a->range;
      d.succ_ctr = ctr->range;
      return true;
    }
    return false;
  };
  if (auto bad = sort_directory<std::size_t>(columns, singles, special, [&](const Column& c) { d.other.push_back(other_of(c)); }))
    return strata::unexpected(*bad);
  // One range without the other leaves obj unset, and specs() then lists neither.
  if (!obj_actor.empty() && !obj_ctr.empty()) d.obj = std::pair{obj_actor, obj_ctr};
  return d;
}

std::vector<RawColumn> DocOpColumns::specs() const {
  std::vector<RawColumn> out;
  if (obj) {
    add(out, 0x01, obj->first);
    add(out, 0x02, obj->second);
  }
  add(out, 0x11, key_actor);
  add(out, 0x13, key_ctr);
  add(out, 0x15, key_str);
  add(out, 0x21, id_actor);
  add(out, 0x23, id_ctr);
  add(out, 0x34, insert);
  add(out, 0x42, action);
  add(out, 0x56, value.meta);
  add(out, 0x57, value.raw);
  add(out, 0x80, succ_group);
  if (!succ_actor.empty()) {
    add(out, 0x81, succ_actor);
    add(out, 0x83, succ_ctr);
  }
  add(out, 0x94, expand);
  add(out, 0xA5, mark_name);
  return out;
}

}  // namespace plait::storage
