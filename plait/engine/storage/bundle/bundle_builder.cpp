/*
 * Packs recorded changes and their ops from an op set into one bundle chunk, and turns a bundle
 * back into changes. Writing first turns dep hashes into indexes, then walks the op set for ops
 * inside the records' op ranges, marking the actors they name. Only then can those actors be
 * numbered and the columns encoded with the new numbers. Reading feeds the change rows to a
 * collector as metadata, then hands it the ops one by one.
 */
#include "plait/engine/storage/bundle/bundle_builder.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "plait/engine/columnar/value_column.h"
#include "plait/engine/op_set2/change/collector.h"
#include "plait/engine/op_set2/change/op_group_walker.h"
#include "plait/engine/storage/stored_lists.h"
#include "strata/check.h"

namespace plait::storage {

namespace {

using U = std::optional<std::uint64_t>;
using I = std::optional<std::int64_t>;

// Columns written one after another; a column that wrote nothing is left out.
struct ColumnWriter {
  std::vector<std::uint8_t> data;
  std::vector<RawColumn> dir;
  // Ranges are offsets into data, given as start and end: a first column of 4 bytes is listed as
  // {0, 4}, a following one of 3 bytes as {4, 7}.
  void add(std::uint32_t spec, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    const std::size_t start = data.size();
    data.insert(data.end(), bytes.begin(), bytes.end());
    dir.push_back(RawColumn{ColumnSpec{spec}, {start, data.size()}});
  }
  template <class Rows, class Get>
  void rle(std::uint32_t spec, const Rows& rows, Get get) {
    encoding::RleEncoder<std::uint64_t> e;
    for (const auto& r : rows) e.append(get(r));
    e.finish();
    add(spec, e.take());
  }
  template <class Rows, class Get>
  void delta(std::uint32_t spec, const Rows& rows, Get get) {
    encoding::DeltaEncoder e;
    for (const auto& r : rows) e.append(get(r));
    e.finish();
    add(spec, e.take());
  }
  template <class Rows, class Get>
  void text(std::uint32_t spec, const Rows& rows, Get get) {
    encoding::RleEncoder<std::string> e;
    for (const auto& r : rows) e.append(get(r));
    e.finish();
    add(spec, e.take());
  }
  template <class Rows, class Get>
  void flag(std::uint32_t spec, const Rows& rows, Get get) {
    encoding::MaybeBooleanEncoder e;
    for (const auto& r : rows) e.append(get(r));
    e.finish();
    add(spec, e.take());
  }
};

struct Route {
  std::uint32_t actor;
  std::uint64_t seq, start_op, max_op;
};

}  // namespace

// Filled by position, so the order must follow the members of BundleRecord; seq, max_op and
// start_op share a type, and a swap among them would still compile.
BundleRecord bundle_record(const change::Change& change, std::uint32_t actor) {
  const auto extra = change.extra_bytes();
  return BundleRecord{change.deps(), {extra.begin(), extra.end()}, change.message(), change.hash(), actor,
                      change.seq(), change.max_op(), change.timestamp(), change.start_op()};
}

// Reading the bytes back gives a verified bundle. A failure here would mean that writer and reader
// disagree, so it is a check and not an error return.
Bundle bundle_from_meta(const op_set2::OpSet& ops, std::span<const BundleRecord> records) {
  auto bundle = Bundle::try_from(write_bundle_from_meta(ops, records));
  STRATA_CHECK(bundle.has_value(), "a written bundle reads back");
  return std::move(*bundle);
}

std::vector<std::uint8_t> write_bundle_from_meta(const op_set2::OpSet& ops, std::span<const BundleRecord> records) {
  const std::size_t n = records.size();
  // Indexed by the op set's actor number. An actor that a column names must be marked before local
  // is built, or it would be written as bundle actor 0.
  std::vector<bool> used(ops.actors().size(), false);
  auto use = [&](std::uint32_t a) {
    STRATA_CHECK(a < used.size(), "a bundled actor is in the table");
    used[a] = true;
  };

  // Dep indexes: an earlier change by position, anything else through the outside list.
  std::unordered_map<ChangeHash, std::uint64_t, ChangeHashHash> index_of;
  std::vector<ChangeHash> outside;
  std::vector<std::vector<std::uint64_t>> deps(n);
  std::vector<Route> routes;
  std::uint64_t lo = std::numeric_limits<std::uint64_t>::max(), hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const BundleRecord& r = records[i];
    use(r.actor);
    index_of.emplace(r.hash, i);
    for (const auto& d : r.deps) {
      // The index is worked out before the push, so with n = 3 the first outside hash gets 3 and
      // the second 4. A hash already in the map keeps its index.
      auto [it, fresh] = index_of.emplace(d, n + outside.size());
      if (fresh) outside.push_back(d);
      deps[i].push_back(it->second);
    }
    routes.push_back(Route{r.actor, r.seq, r.start_op, r.max_op});
    lo = std::min(lo, r.start_op);
    hi = std::max(hi, r.max_op);
  }
  // The search in belongs compares start_op, so an actor's start_op must not fall as its seq
  // rises. Seq settles ties: a change without ops (start 5, max 4) sorts before the next one (5 to
  // 7), and the search lands on the latter.
  std::sort(routes.begin(), routes.end(),
            [](const Route& a, const Route& b) { return std::pair(a.actor, a.seq) < std::pair(b.actor, b.seq); });
  // Takes the last route starting at or before the id, then tests its end. With routes 5 to 9 and
  // 12 to 14 of one actor, counter 10 lands on the first and fails, while 13 passes on the second.
  auto belongs = [&](const OpId& id) {
    auto it = std::upper_bound(routes.begin(), routes.end(), std::pair<std::uint64_t, std::uint64_t>(id.actor, id.counter),
                               [](const auto& k, const Route& r) {
                                 return k < std::pair<std::uint64_t, std::uint64_t>(r.actor, r.start_op);
                               });
    if (it == routes.begin()) return false;
    const Route& r = *std::prev(it);
    return r.actor == id.actor && r.start_op <= id.counter && id.counter <= r.max_op;
  };

  std::vector<op_set2::ChangeOp> rows;
  // The walk covers the whole span from lo to hi, so ops of other changes turn up too; they are
  // dropped before their actors get marked.
  auto keep = [&](op_set2::ChangeOp op) {
    if (!belongs(op.id)) return;
    use(op.id.actor);
    if (!op.obj.is_root()) use(op.obj.id.actor);
    if (const auto* e = std::get_if<ElemId>(&op.key); e && !e->is_head()) use(e->id.actor);
    for (const auto& p : op.pred) use(p.actor);
    rows.push_back(std::move(op));
  };
  // A lone change without ops, say start 5 and max 4, leaves lo above hi, and there is nothing to
  // walk for.
  if (n > 0 && lo <= hi) {
    op_set2::OpGroupWalker walker;
    op_set2::walk_ops_touching(ops, lo, hi, [&](const op_set2::Op& op) { walker.visit(op, keep); });
    // The walker works in groups, and no further op arrives to close the last one, so it is handed
    // over here.
    walker.flush_group(keep);
  }

  std::vector<ActorId> actors;
  // From op set actor number to bundle number. If actors 1 and 4 are used and 4 ranks first,
  // local[4] is 0 and local[1] is 1; unused slots are not read.
  std::vector<std::uint64_t> local(used.size(), 0);
  for (const std::uint32_t a : ops.actors_by_rank())  // a bundle numbers its actors in byte order
    if (used[a]) {
      local[a] = actors.size();
      actors.push_back(ops.actors()[a]);
    }

  // Specs and encodings, here and for the ops below, match those in write_bundle; both make the
  // same chunk type, so they must change together.
  ColumnWriter ch;
  ch.rle(0x01, records, [&](const BundleRecord& r) { return U(local[r.actor]); });
  ch.delta(0x03, records, [](const BundleRecord& r) { return I(static_cast<std::int64_t>(r.seq)); });
  ch.delta(0x13, records, [](const BundleRecord& r) { return I(static_cast<std::int64_t>(r.start_op)); });
  ch.delta(0x23, records, [](const BundleRecord& r) { return I(static_cast<std::int64_t>(r.max_op)); });
  ch.delta(0x33, records, [](const BundleRecord& r) { return I(r.timestamp); });
  ch.text(0x45, records, [](const BundleRecord& r) { return r.message; });
  // A count per change plus one flat list: deps {}, {0} and {0, 4} become counts 0, 1, 2 and the
  // list 0, 0, 4. Extra bytes are split by their lengths in the same way.
  ch.rle(0x50, deps, [](const auto& d) { return U(d.size()); });
  std::vector<std::uint64_t> all_deps;
  for (const auto& d : deps) all_deps.insert(all_deps.end(), d.begin(), d.end());
  ch.delta(0x53, all_deps, [](std::uint64_t d) { return I(static_cast<std::int64_t>(d)); });
  ch.rle(0x60, records, [](const BundleRecord& r) { return U(r.extra_bytes.size()); });
  std::vector<std::uint8_t> extra;
  for (const auto& r : records) extra.insert(extra.end(), r.extra_bytes.begin(), r.extra_bytes.end());
  ch.add(0x67, extra);

  using Row = op_set2::ChangeOp;
  auto elem = [](const Row& r) { return std::get_if<ElemId>(&r.key); };
  ColumnWriter op;
  op.rle(0x01, rows, [&](const Row& r) { return r.obj.is_root() ? U() : U(local[r.obj.id.actor]); });
  op.delta(0x03, rows, [](const Row& r) { return r.obj.is_root() ? I() : I(r.obj.id.counter); });
  op.rle(0x11, rows, [&](const Row& r) {
    const auto* e = elem(r);
    return e && !e->is_head() ? U(local[e->id.actor]) : U();
  });
  // The head element writes its counter but a null actor. That sets it apart from a string key,
  // which is null in both columns and fills the text column instead.
  op.delta(0x13, rows, [&](const Row& r) { return elem(r) ? I(elem(r)->id.counter) : I(); });
  op.text(0x15, rows, [](const Row& r) {
    const auto* s = std::get_if<std::string>(&r.key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
  });
  op.rle(0x21, rows, [&](const Row& r) { return U(local[r.id.actor]); });
  op.delta(0x23, rows, [](const Row& r) { return I(r.id.counter); });
  op.flag(0x34, rows, [](const Row& r) { return r.insert; });
  op.rle(0x42, rows, [](const Row& r) { return U(static_cast<std::uint64_t>(r.action)); });
  {
    ValueEncoder e;
    for (const auto& r : rows) e.append_value(r.value.to_public());
    std::vector<std::uint8_t> pair;
    const auto range = e.finish(pair);
    op.add(0x56, std::span(pair).subspan(range.meta.start, range.meta.len()));
    op.add(0x57, std::span(pair).subspan(range.raw.start, range.raw.len()));
  }
  op.rle(0x70, rows, [](const Row& r) { return U(r.pred.size()); });
  std::vector<OpId> preds;
  for (const auto& r : rows) preds.insert(preds.end(), r.pred.begin(), r.pred.end());
  op.rle(0x71, preds, [&](const OpId& p) { return U(local[p.actor]); });
  op.delta(0x73, preds, [](const OpId& p) { return I(p.counter); });
  op.flag(0x94, rows, [](const Row& r) { return r.expand; });
  op.text(0xA5, rows, [](const Row& r) { return r.mark_name; });

  // Each directory goes just before its own data, and its offsets count from the start of that
  // data, so earlier parts of the body do not shift them.
  std::vector<std::uint8_t> body;
  write_change_hashes(body, outside);
  write_uleb128(body, actors.size());
  for (const auto& a : actors) write_actor_id(body, a);
  for (ColumnWriter* set : {&ch, &op}) {
    RawColumns(set->dir).write(body);
    body.insert(body.end(), set->data.begin(), set->data.end());
  }
  return write_chunk(ChunkType::Bundle, body);
}

// The change rows are read to the end before the first op, because the collector is built from the
// full metadata. A row that fails to decode ends the whole call with an error.
strata::expected<std::vector<change::Change>, PlaitError> bundle_to_changes(const BundleStorage& s) {
  STRATA_CHECK(s.verified(), "only a verified bundle is unbundled");
  auto fail = [](const std::string& why) { return strata::unexpected(PlaitError::unbundle(why)); };
  std::vector<op_set2::ChangeMeta> metas;
  std::size_t num_deps = 0;
  for (auto it = s.iter_changes();;) {
    auto row = it.next();
    if (!row) return fail(row.error().to_string());
    if (!*row) break;
    const BundleChangeRow& r = **row;
    // A max_op one below start_op means a change without ops: start 5 with max 4 passes, max 3
    // fails. At the largest 64-bit max_op the sum wraps to 0 and is refused too.
    if (r.start_op == 0 || r.max_op + 1 < r.start_op) return fail("max_op is lower than start_op");
    op_set2::ChangeMeta m;
    // These are still indexes; collect_bundle_changes receives the outside hashes to resolve those
    // that name no row.
    m.deps = r.deps;
    m.extra_bytes = r.extra;
    m.message = r.message;
    m.actor = r.actor;
    m.seq = r.seq;
    m.max_op = r.max_op;
    m.timestamp = r.timestamp;
    m.start_op = r.start_op;
    num_deps += r.deps.size();
    metas.push_back(std::move(m));
  }
  op_set2::ChangeCollector collector(std::move(metas), num_deps, s.actors().size());
  for (auto it = s.iter_ops();;) {
    auto row = it.next();
    if (!row) return fail(row.error().to_string());
    if (!*row) break;
    BundleOp& b = **row;
    op_set2::ChangeOp c;
    c.id = b.id;
    c.obj = b.obj;
    c.key = std::move(b.key);
    c.insert = b.insert;
    c.action = static_cast<op_set2::Action>(b.action);
    c.value = op_set2::ScalarValue::from_public(b.value);
    c.pred = std::move(b.pred);
    c.expand = b.expand;
    c.mark_name = std::move(b.mark_name);
    collector.route_op(std::move(c));
  }
  auto changes = op_set2::collect_bundle_changes(std::move(collector), s.actors(), s.dependencies());
  if (!changes) return fail(changes.error().message());
  return std::move(*changes);
}

}  // namespace plait::storage
