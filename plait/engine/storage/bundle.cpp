/*
 * Reads a bundle, a chunk that stores many changes and their ops as columns, and turns it back
 * into separate changes. Parsing only locates the dependency hashes, the actors and the two column
 * sets; rows are decoded lazily by ChangeIter and OpIter, which step their column decoders in
 * parallel. Verification runs both iterators to the end under a row budget, and to_changes runs
 * them again to hand each op to its change and encode the changes in order. Bundle::try_from
 * chains header, parse and verify, then copies the bytes so that the result no longer depends on
 * the caller's buffer.
 */
#include "plait/engine/storage/bundle.h"

#include <algorithm>
#include <map>

#include "plait/engine/op_set2/scalar_value.h"
#include "plait/engine/storage/stored_lists.h"
#include "strata/check.h"

namespace plait::storage {

namespace {

using Err = BundleParseError;
using K = BundleParseError::Kind;
// The highest op counter that fits the 32 bits counter32 narrows to.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

// A column missing from the directory gives an empty span, so its decoder is at the end from the
// start and the iterators treat its values as absent.
std::span<const std::uint8_t> column_bytes(std::span<const std::uint8_t> data, const RawColumns& cols,
                                           std::uint32_t spec) {
  for (const auto& c : cols.columns())
    if (c.spec.word == spec) return data.subspan(c.data.start, c.data.len());
  return {};
}

// These two lists hold the same specs that the ChangeIter and OpIter constructors look up. A
// column added to an iterator but not here would make parse refuse the bundle, and one added only
// here would be accepted and never read.
const std::uint32_t kChangeSpecs[] = {0x01, 0x03, 0x13, 0x23, 0x33, 0x45, 0x50, 0x53, 0x60, 0x67};
const std::uint32_t kOpSpecs[] = {0x01, 0x03, 0x11, 0x13, 0x15, 0x21, 0x23, 0x34,
                                  0x42, 0x56, 0x57, 0x70, 0x71, 0x73, 0x94, 0xA5};

// Returns the first column whose spec is not in the list, or nothing when all are known.
std::optional<std::uint32_t> foreign_column(const RawColumns& cols, std::span<const std::uint32_t> known) {
  for (const auto& c : cols.columns())
    if (std::find(known.begin(), known.end(), c.spec.word) == known.end()) return c.spec.word;
  return std::nullopt;
}

// One item of a run decoder: nothing at the end, an empty item for a null.
template <class Dec>
auto take(Dec& d) -> strata::expected<std::optional<typename Dec::Item>, Err> {
  auto r = d.next();
  if (!r) return strata::unexpected(Err::pack(r.error()));
  return std::move(*r);
}

// The value of an item, or nothing for an end or a null.
template <class T>
std::optional<T> value_of(const std::optional<std::optional<T>>& item) {
  if (item && *item) return **item;
  return std::nullopt;
}

// The name only labels the error. Zero passes.
strata::expected<std::uint64_t, Err> non_negative(std::int64_t v, const char* column) {
  if (v < 0) return strata::unexpected(Err::pack(strata::PackError::invalid_value(column, "negative value")));
  return static_cast<std::uint64_t>(v);
}

// Checks before narrowing: 4294967295 passes, while 4294967296 would otherwise wrap to 0.
strata::expected<std::uint32_t, Err> counter32(std::uint64_t v) {
  if (v > kMax32) return strata::unexpected(Err::pack(strata::PackError::counter_out_of_range(v)));
  return static_cast<std::uint32_t>(v);
}

// An index must lie below the number of actors, so with 3 actors 2 passes and 3 is refused. Later
// code indexes the actor list on the strength of this check.
strata::expected<std::uint32_t, Err> actor_in(std::uint64_t v, std::size_t actors) {
  if (v >= actors) return strata::unexpected(Err::pack(strata::PackError::actor_index_out_of_range(v, actors)));
  return static_cast<std::uint32_t>(v);
}

// An op id from its two column values; both must be present.
strata::expected<OpId, Err> op_id(std::optional<std::uint64_t> actor, std::optional<std::int64_t> counter,
                                  std::size_t actors) {
  if (!actor || !counter) return strata::unexpected(Err::invalid_op_id("missing actor or counter"));
  if (*counter < 0) return strata::unexpected(Err::invalid_op_id("negative counter"));
  auto c = counter32(static_cast<std::uint64_t>(*counter));
  if (!c) return strata::unexpected(c.error());
  auto a = actor_in(*actor, actors);
  if (!a) return strata::unexpected(a.error());
  return OpId{*c, *a};
}

}  // namespace

// Reads the dependency hashes, the actor ids and then two column sets, each a directory followed
// directly by its data. No row is decoded here, so a bundle that parses may still fail in verify.
parse::ParseResult<BundleStorage, BundleParseError> BundleStorage::parse(parse::Input in,
                                                                         const Header& header) {
  // Kept so that the ranges can be relative to the start of the contents. If these begin at
  // position 10 and the change data spans 50 to 80, the stored range is 40 to 70.
  const parse::Input start = in;
  auto wrap_leb = [](leb128::Error e) { return Err::make(K::Leb128, std::string(leb128::to_string(e))); };
  auto wrap_cols = [](const RawColumnsError& e) { return Err::make(K::ParseColumns, e.to_string()); };
  BundleStorage b;
  b.header_ = header;
  auto deps = parse_change_hashes(in);
  if (!deps) return parse::lift<Err>(deps, wrap_leb);
  b.dependencies_ = std::move(deps->value);
  auto actors = parse_actor_ids(deps->rest);
  if (!actors) return parse::lift<Err>(actors, wrap_leb);
  b.actors_ = std::move(actors->value);
  in = actors->rest;
  // The first pass reads the change columns and the second the op columns; the second directory
  // begins where the first set's data ends.
  for (int set = 0; set < 2; ++set) {
    auto dir = RawColumns::parse(in);
    if (!dir) return parse::lift<Err>(dir, wrap_cols);
    in = dir->rest;
    const std::size_t len = dir->value.total_len();
    // Reports how many bytes are lacking: with 100 needed and 60 left, 40.
    if (in.remaining() < len) return parse::incomplete<Err>(len - in.remaining());
    const ByteRange range{in.position() - start.position(), in.position() - start.position() + len};
    in = in.skip(len);
    // The iterators feed column bytes straight to the decoders with no inflating step, so a
    // compressed column cannot be read and is refused.
    if (dir->value.is_compressed())
      return parse::fail(set == 0 ? Err::make(K::CompressedChangeCols, "compression error in change columns")
                                  : Err::make(K::CompressedOpCols, "compression error in op columns"));
    const auto foreign = set == 0 ? foreign_column(dir->value, kChangeSpecs)
                                  : foreign_column(dir->value, kOpSpecs);
    if (foreign)
      return parse::fail(Err::make(K::InvalidColumns, std::string("invalid change cols: ") +
                                                          (set == 0 ? "invalid change column" : "invalid op column")));
    (set == 0 ? b.change_columns_ : b.op_columns_) = std::move(dir->value);
    (set == 0 ? b.change_data_ : b.op_data_) = range;
  }
  // Covers only what was consumed; the remaining input goes back to the caller.
  b.bytes_ = start.bytes().first(in.position() - start.position());
  return parse::Parsed<BundleStorage>{in, std::move(b)};
}

// The iterator reads through spans into bytes_, so the buffer behind it must outlive the iterator.
BundleStorage::ChangeIter BundleStorage::iter_changes() const {
  return ChangeIter(bytes_.subspan(change_data_.start, change_data_.len()), change_columns_, actors_.size());
}

BundleStorage::OpIter BundleStorage::iter_ops() const {
  return OpIter(bytes_.subspan(op_data_.start, op_data_.len()), op_columns_, actors_.size());
}

// Sizes a budget from this bundle's own bytes. The overload below takes one from the caller, so
// several bundles can draw on the same allowance.
strata::expected<BundleStorage, BundleParseError> BundleStorage::verify() && {
  RowBudget budget = RowBudget::for_chunk(bytes_.size());
  return std::move(*this).verify(budget);
}

// Decodes each row once and discards it, which brings out column errors early. A row costs one
// unit plus one for each dependency or predecessor, so a change with 3 dependencies costs 4. The
// budget is needed because run-length coding lets a few bytes stand for a huge number of rows.
// Whether ops fit their changes is left to to_changes.
strata::expected<BundleStorage, BundleParseError> BundleStorage::verify(RowBudget& budget) && {
  const auto too_many = [] {
    return strata::unexpected(Err::make(K::TooManyRows, "more rows than the bundle's bytes can hold"));
  };
  auto changes = iter_changes();
  for (;;) {
    auto r = changes.next();
    if (!r) return strata::unexpected(r.error());
    if (!*r) break;
    if (!budget.take(1 + (**r).deps.size())) return too_many();
  }
  auto ops = iter_ops();
  for (;;) {
    auto r = ops.next();
    if (!r) return strata::unexpected(r.error());
    if (!*r) break;
    if (!budget.take(1 + (**r).pred.size())) return too_many();
  }
  // Reached only after both iterators have come to their end without an error.
  verified_ = true;
  return std::move(*this);
}

// Copies the bytes once and points bytes_ at the copy; a storage that already owns its buffer is
// passed on as it is. The column ranges stay valid because they are offsets, not pointers.
BundleStorage BundleStorage::into_owned() && {
  if (!owned_) {
    owned_ = std::make_shared<const std::vector<std::uint8_t>>(bytes_.begin(), bytes_.end());
    bytes_ = *owned_;
  }
  return std::move(*this);
}

// Gives each column its own decoder. The cap on list lengths comes from the size of the change
// data alone.
BundleStorage::ChangeIter::ChangeIter(std::span<const std::uint8_t> data, const RawColumns& cols,
                                      std::size_t actors)
    : actor_(column_bytes(data, cols, 0x01)),
      deps_count_(column_bytes(data, cols, 0x50)),
      extra_len_(column_bytes(data, cols, 0x60)),
      seq_(column_bytes(data, cols, 0x03)),
      start_op_(column_bytes(data, cols, 0x13)),
      max_op_(column_bytes(data, cols, 0x23)),
      time_(column_bytes(data, cols, 0x33)),
      deps_(column_bytes(data, cols, 0x53)),
      message_(column_bytes(data, cols, 0x45)),
      extra_(column_bytes(data, cols, 0x67)),
      actors_(actors),
      max_items_(RowBudget::for_chunk(data.size()).left()) {}

// Takes one item from each per-row column, and as many dependencies as the row's count says. The
// columns have no row marks, so skipping a read would pair later values with the wrong row.
strata::expected<std::optional<BundleChangeRow>, BundleParseError> BundleStorage::ChangeIter::next() {
  if (done_) return std::nullopt;
  auto result = [&]() -> strata::expected<std::optional<BundleChangeRow>, Err> {
    BundleChangeRow row;
    auto actor = take(actor_);
    if (!actor) return strata::unexpected(actor.error());
    if (!*actor) return std::nullopt;  // the rows end where the actor column ends
    if (!**actor) return strata::unexpected(Err::missing("actor"));
    auto a = actor_in(***actor, actors_);
    if (!a) return strata::unexpected(a.error());
    row.actor = *a;
    // For these columns an end and a null are the same error, since the actor column has already
    // promised a row.
    auto required = [&](Delta& d, const char* name) -> strata::expected<std::uint64_t, Err> {
      auto v = take(d);
      if (!v) return strata::unexpected(v.error());
      auto x = value_of(*v);
      if (!x) return strata::unexpected(Err::missing(name));
      return non_negative(*x, name);
    };
    auto seq = required(seq_, "seq");
    if (!seq) return strata::unexpected(seq.error());
    row.seq = *seq;
    auto start = required(start_op_, "start_op");
    if (!start) return strata::unexpected(start.error());
    row.start_op = *start;
    auto max = required(max_op_, "max_op");
    if (!max) return strata::unexpected(max.error());
    row.max_op = *max;
    // Both bounds are op counters and must fit 32 bits; seq is not bound by this.
    for (std::uint64_t c : {row.start_op, row.max_op})
      if (auto ok = counter32(c); !ok) return strata::unexpected(ok.error());
    auto time = take(time_);
    if (!time) return strata::unexpected(time.error());
    // An absent time reads as 0, just as an absent dependency count or extra length does below.
    row.timestamp = value_of(*time).value_or(0);
    auto message = take(message_);
    if (!message) return strata::unexpected(message.error());
    if (auto m = value_of(*message)) row.message = std::string(*m);
    auto count = take(deps_count_);
    if (!count) return strata::unexpected(count.error());
    const std::uint64_t n = value_of(*count).value_or(0);
    // Runs let the dependency column repeat one index without end; the bytes bound the list.
    if (n > max_items_) return strata::unexpected(Err::make(K::TooManyRows, "more rows than the bundle's bytes can hold"));
    // All rows share one dependency column and take from it in turn. With counts 2, 0 and 1, the
    // first row takes items 0 and 1 and the third takes item 2. The values are indexes whose range
    // to_changes checks.
    for (std::uint64_t i = 0; i < n; ++i) {
      auto dep = take(deps_);
      if (!dep) return strata::unexpected(dep.error());
      auto d = value_of(*dep);
      if (!d) return strata::unexpected(Err::missing("dep"));
      auto u = non_negative(*d, "dep");
      if (!u) return strata::unexpected(u.error());
      row.deps.push_back(*u);
    }
    auto len = take(extra_len_);
    if (!len) return strata::unexpected(len.error());
    const std::uint64_t extra = value_of(*len).value_or(0);
    // Compares with what is left instead of adding to the position, so a huge length cannot
    // overflow. With 10 bytes and position 8, a length of 3 is refused.
    if (extra > extra_.size() - extra_pos_) return strata::unexpected(Err::missing("extra_bytes"));
    const auto bytes = extra_.subspan(extra_pos_, static_cast<std::size_t>(extra));
    row.extra.assign(bytes.begin(), bytes.end());
    extra_pos_ += bytes.size();
    return std::optional<BundleChangeRow>(std::move(row));
  }();
  // An error ends the iteration too, as the decoders may have stopped at different rows. The next
  // call then returns the end, so a caller must act on the error when it first appears.
  if (!result || !*result) done_ = true;
  return result;
}

BundleStorage::OpIter::OpIter(std::span<const std::uint8_t> data, const RawColumns& cols,
                              std::size_t actors)
    : obj_actor_(column_bytes(data, cols, 0x01)),
      key_actor_(column_bytes(data, cols, 0x11)),
      id_actor_(column_bytes(data, cols, 0x21)),
      action_(column_bytes(data, cols, 0x42)),
      value_meta_(column_bytes(data, cols, 0x56)),
      pred_count_(column_bytes(data, cols, 0x70)),
      pred_actor_(column_bytes(data, cols, 0x71)),
      obj_ctr_(column_bytes(data, cols, 0x03)),
      key_ctr_(column_bytes(data, cols, 0x13)),
      id_ctr_(column_bytes(data, cols, 0x23)),
      pred_ctr_(column_bytes(data, cols, 0x73)),
      key_str_(column_bytes(data, cols, 0x15)),
      mark_name_(column_bytes(data, cols, 0xA5)),
      insert_(column_bytes(data, cols, 0x34)),
      expand_(column_bytes(data, cols, 0x94)),
      value_(column_bytes(data, cols, 0x57)),
      actors_(actors),
      max_items_(RowBudget::for_chunk(data.size()).left()) {}

// Decodes one op from the parallel columns under the same rule as the change rows: each per-row
// column is read once for each op, even when its value turns out to be absent.
strata::expected<std::optional<BundleOp>, BundleParseError> BundleStorage::OpIter::next() {
  if (done_) return std::nullopt;
  auto result = [&]() -> strata::expected<std::optional<BundleOp>, Err> {
    BundleOp op;
    auto id_actor = take(id_actor_);
    if (!id_actor) return strata::unexpected(id_actor.error());
    auto id_ctr = take(id_ctr_);
    if (!id_ctr) return strata::unexpected(id_ctr.error());
    // The rows end only when both id columns do. If one runs out first, op_id reports the missing
    // half.
    if (!*id_actor && !*id_ctr) return std::nullopt;  // the rows end where the id columns end
    auto id = op_id(value_of(*id_actor), value_of(*id_ctr), actors_);
    if (!id) return strata::unexpected(id.error());
    op.id = *id;

    auto obj_actor = take(obj_actor_);
    if (!obj_actor) return strata::unexpected(obj_actor.error());
    auto obj_ctr = take(obj_ctr_);
    if (!obj_ctr) return strata::unexpected(obj_ctr.error());
    const auto oa = value_of(*obj_actor);
    const auto oc = value_of(*obj_ctr);
    // An actor with a nonzero counter names the object. A zero counter, or both values absent,
    // leaves op.obj at its default, and one value without the other is an error.
    if (oa && oc) {
      if (*oc != 0) {
        auto obj = op_id(oa, oc, actors_);
        if (!obj) return strata::unexpected(obj.error());
        op.obj = ObjId{*obj};
      }
    } else if (oa || oc) {
      return strata::unexpected(Err::invalid_op_id("missing actor or counter"));
    }

    auto key_str = take(key_str_);
    if (!key_str) return strata::unexpected(key_str.error());
    auto key_actor = take(key_actor_);
    if (!key_actor) return strata::unexpected(key_actor.error());
    auto key_ctr = take(key_ctr_);
    if (!key_ctr) return strata::unexpected(key_ctr.error());
    const auto ks = value_of(*key_str);
    const auto ka = value_of(*key_actor);
    const auto kc = value_of(*key_ctr);
    std::optional<ElemId> elem;
    // An actor with a counter of 1 or more names an element, and a counter of 0 without an actor
    // means the list head. An actor alone, or any other lone counter, is refused.
    if (ka && kc) {
      if (*kc < 1) return strata::unexpected(Err::read_op("invalid key"));
      auto e = op_id(ka, kc, actors_);
      if (!e) return strata::unexpected(e.error());
      elem = ElemId{*e};
    } else if (kc) {
      if (*kc != 0) return strata::unexpected(Err::read_op("invalid key"));
      elem = ElemId::head();
    } else if (ka) {
      return strata::unexpected(Err::read_op("invalid key"));
    }
    // A key is either a string or an element, so having both is an error and so is having neither.
    if (ks) {
      if (elem) return strata::unexpected(Err::read_op("invalid key"));
      op.key = std::string(*ks);
    } else {
      if (!elem) return strata::unexpected(Err::read_op("invalid key"));
      op.key = *elem;
    }

    auto action = take(action_);
    if (!action) return strata::unexpected(action.error());
    const auto act = value_of(*action);
    if (!act) return strata::unexpected(Err::missing("action"));
    // A code the format does not define would be narrowed to some other action later on.
    if (auto known = strata::action_from_code(*act); !known) return strata::unexpected(Err::pack(known.error()));
    op.action = *act;
    auto insert = take(insert_);
    if (!insert) return strata::unexpected(insert.error());
    op.insert = value_of(*insert).value_or(false);
    auto expand = take(expand_);
    if (!expand) return strata::unexpected(expand.error());
    op.expand = value_of(*expand).value_or(false);
    auto mark = take(mark_name_);
    if (!mark) return strata::unexpected(mark.error());
    if (auto m = value_of(*mark)) op.mark_name = std::string(*m);

    auto meta = take(value_meta_);
    if (!meta) return strata::unexpected(meta.error());
    const auto word = value_of(*meta);
    if (!word) return strata::unexpected(Err::missing("value_meta"));
    const strata::ValueMeta vm{*word};
    std::span<const std::uint8_t> raw;
    // Type codes 0 to 2 take nothing from the value column, whatever length the word gives. The
    // others advance value_pos_ by their length, which keeps the next op's value aligned.
    if (vm.type_code() > 2) {
      if (vm.length() > value_.size() - value_pos_) return strata::unexpected(Err::missing("value"));
      raw = value_.subspan(value_pos_, static_cast<std::size_t>(vm.length()));
      value_pos_ += raw.size();
    }
    auto value = op_set2::ScalarValue::decode(vm, raw);
    if (!value) return strata::unexpected(Err::missing("value"));
    op.value = value->to_public();

    auto count = take(pred_count_);
    if (!count) return strata::unexpected(count.error());
    const std::uint64_t n = value_of(*count).value_or(0);
    if (n > max_items_) return strata::unexpected(Err::make(K::TooManyRows, "more rows than the bundle's bytes can hold"));
    // Predecessors are pairs read in step from two columns shared by all ops; the count tells how
    // many pairs belong to this one.
    for (std::uint64_t i = 0; i < n; ++i) {
      auto pa = take(pred_actor_);
      if (!pa) return strata::unexpected(pa.error());
      auto pc = take(pred_ctr_);
      if (!pc) return strata::unexpected(pc.error());
      auto p = op_id(value_of(*pa), value_of(*pc), actors_);
      if (!p) return strata::unexpected(p.error());
      op.pred.push_back(*p);
    }
    return std::optional<BundleOp>(std::move(op));
  }();
  if (!result || !*result) done_ = true;
  return result;
}

// Rebuilds the changes in row order. All change rows are loaded first, because an op names only
// its actor and counter and its owner has to be found among them.
strata::expected<std::vector<Change>, BundleParseError> BundleStorage::to_changes() const {
  auto unbundle = [](const std::string& why) {
    return strata::unexpected(Err::make(K::Unbundle, "failed to unbundle: " + why));
  };
  std::vector<BundleChangeRow> rows;
  for (auto it = iter_changes();;) {
    auto r = it.next();
    if (!r) return strata::unexpected(r.error());
    if (!*r) break;
    rows.push_back(std::move(**r));
  }
  // Each op goes to the change of its actor whose counters hold its own.
  std::map<std::uint32_t, std::vector<std::size_t>> rows_of_actor;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A max_op one below start_op is allowed and means a change without ops: 5 and 4 pass, 5 and 3
    // do not. A start_op of 0 is refused, which also keeps the later subtraction from going below
    // zero.
    if (rows[i].start_op == 0 || rows[i].max_op + 1 < rows[i].start_op)
      return unbundle("max_op is lower than start_op");
    rows_of_actor[rows[i].actor].push_back(i);
  }
  std::vector<std::vector<AuthoredOp>> ops(rows.size());
  // Replaces the actor index, which has meaning only inside this bundle, with the actor id itself.
  auto authored = [&](OpId id) { return AuthoredId{id.counter, actors_[id.actor]}; };
  for (auto it = iter_ops();;) {
    auto r = it.next();
    if (!r) return strata::unexpected(r.error());
    if (!*r) break;
    const BundleOp& op = **r;
    std::optional<std::size_t> owner;
    // Looks through that actor's rows for a counter range holding the op. With rows 1 to 4 and 5
    // to 9, counter 7 goes to the second. Should ranges overlap, the later row wins.
    for (std::size_t i : rows_of_actor[op.id.actor])
      if (op.id.counter >= rows[i].start_op && op.id.counter <= rows[i].max_op) owner = i;
    if (!owner) return unbundle("op " + std::to_string(op.id.counter) + " belongs to no change");
    AuthoredOp a;
    if (!op.obj.is_root()) a.obj = authored(op.obj.id);
    if (const auto* s = std::get_if<std::string>(&op.key)) a.key = *s;
    else if (std::get<ElemId>(op.key).is_head()) a.key = ListHead{};
    else a.key = authored(std::get<ElemId>(op.key).id);
    a.insert = op.insert;
    a.action = op.action;
    a.val = op.value;
    for (const auto& p : op.pred) a.pred.push_back(authored(p));
    a.expand = op.expand;
    a.mark_name = op.mark_name;
    ops[*owner].push_back(std::move(a));
  }
  std::vector<Change> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // The number of ops must match the range exactly, so start_op 5 and max_op 9 need 5 ops. This
    // catches gaps that the ownership search cannot see.
    if (ops[i].size() != row.max_op + 1 - row.start_op)
      return unbundle("change " + std::to_string(i) + " does not hold its ops");
    ChangeMeta meta{actors_[row.actor], row.seq, row.start_op, row.timestamp, row.message, {}, row.extra};
    // Indexes below the row count name changes in this bundle, and those from there on name the
    // external hashes. With 3 rows and 2 hashes, index 4 is the second hash and 5 is out of range.
    // A row may point only to an earlier one, because a change's hash exists only once it has been
    // encoded, so the bundle must list dependencies first.
    for (auto d : row.deps) {
      if (d < i) meta.dependencies.push_back(out[d].hash());
      else if (d >= rows.size() && d - rows.size() < dependencies_.size())
        meta.dependencies.push_back(dependencies_[d - rows.size()]);
      else return unbundle("dependency index " + std::to_string(d) + " out of range");
    }
    auto c = encode_change_chunk(meta, ops[i]);
    if (!c) return unbundle(c.error().to_string());
    out.push_back(std::move(*c));
  }
  return out;
}

// Each stage reports its failure under its own prefix, and input that ends too soon is told apart
// from input that is malformed.
strata::expected<Bundle, std::string> Bundle::try_from(std::span<const std::uint8_t> bytes) {
  auto header = parse_chunk_header(parse::Input(bytes));
  if (!header)
    return strata::unexpected("invalid bundle: invalid header: " +
                              (header.error().is_incomplete() ? std::string("not enough data")
                                                              : header.error().err().to_string()));
  // The contents are limited to the length the header gives, so parsing cannot run on into bytes
  // that follow the chunk.
  auto storage = BundleStorage::parse(header->rest.take(header->value.data_len), header->value);
  if (!storage)
    return strata::unexpected("invalid bundle: invalid contents: " +
                              (storage.error().is_incomplete() ? std::string("not enough data")
                                                               : storage.error().err().to_string()));
  auto verified = std::move(storage->value).verify();
  if (!verified) return strata::unexpected("invalid bundle: unable to verify ops: " + verified.error().to_string());
  // The copy comes last, so a bundle that was refused is never copied.
  return Bundle(std::move(*verified).into_owned());
}

}  // namespace plait::storage
