/*
 * Rebuilds changes from the ops a document or bundle holds. A collector gets one ChangeMeta per
 * change and lays out a slot for it; the walker turns visited ops into change ops, and route_op
 * files them in the slot whose range covers them. Changes are built after the last op and
 * flush_group, in the order of the metas, because some callers resolve a dependency index to the
 * hash of a change built just before. reencode and is_canonical put a single change through the
 * same encoding to compare bytes.
 */
#include "plait/engine/op_set2/change/collector.h"

#include <algorithm>
#include <limits>
#include <map>

#include "plait/engine/op_set2/change/change_writer.h"
#include "plait/engine/op_set2/op_iter.h"
#include "strata/check.h"

namespace plait::op_set2 {

using change_collector::Error;

namespace {
constexpr std::uint64_t kMaxCounter = 0xFFFFFFFFull;

// Counts max_op itself, so start op 5 and max_op 7 give 3. A change without ops has max_op one
// below its start op and gets 0, and comparing before subtracting keeps the result from wrapping.
std::uint64_t room_of(const ChangeMeta& m) { return m.max_op + 1 >= m.start_op ? m.max_op + 1 - m.start_op : 0; }
}  // namespace

ChangeCollector::ChangeCollector(std::vector<ChangeMeta> metas, std::size_t deps_hint, std::size_t num_actors)
    : mapper_(num_actors), metas_(std::move(metas)), deps_hint_(deps_hint) {
  // Slots are sorted by actor and seq for the binary search in route_op, while the metas keep the
  // caller's order; meta.slot links the two. Metas with (actor, seq) of (1, 1), (0, 1), (0, 2) get
  // slots 2, 0, 1.
  std::vector<std::size_t> order(metas_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(metas_[a].actor, metas_[a].seq) < std::pair(metas_[b].actor, metas_[b].seq);
  });
  slots_.reserve(order.size());
  for (std::size_t i : order) {
    const ChangeMeta& m = metas_[i];
    metas_[i].slot = slots_.size();
    slots_.emplace_back(m.actor, m.seq, m.start_op, room_of(m), i);
  }
}

strata::expected<ChangeCollector, ChangeCollector::DocChangesError> ChangeCollector::from_doc_changes(
    std::span<const storage::ChangeMetadata> rows, std::size_t num_actors) {
  std::vector<ChangeMeta> metas;
  metas.reserve(rows.size());
  std::size_t deps = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    ChangeMeta m;
    // A row brings no start op, so it is taken as one past the highest max_op among its
    // dependencies, or 1 without any. Dependencies ending at 4 and 9 give 10; a max_op of 12 then
    // leaves room for 3 ops, 9 means no ops, and 8 is refused.
    std::uint64_t start = 1;
    for (std::uint64_t d : r.deps) {
      // A row names only rows before it; anything else would be read out of bounds.
      if (d >= i) return strata::unexpected(DocChangesError(Error::invalid_dep(d)));
      start = std::max(start, metas[d].max_op + 1);
    }
    if (r.max_op + 1 < start) return strata::unexpected(DocChangesError(storage::ReadChangeError::invalid_max_op()));
    if (r.max_op > kMaxCounter) return strata::unexpected(DocChangesError(Error::incorrect_max_op()));
    if (r.actor >= num_actors) return strata::unexpected(DocChangesError(Error::missing_actor()));
    m.deps = r.deps;
    m.extra_bytes = r.extra;
    m.message = r.message;
    m.actor = static_cast<std::uint32_t>(r.actor);
    m.seq = r.seq;
    m.max_op = r.max_op;
    m.timestamp = r.timestamp;
    m.start_op = start;
    deps += r.deps.size();
    metas.push_back(std::move(m));
  }
  return ChangeCollector(std::move(metas), deps, num_actors);
}

// Ops of changes that were not asked for can arrive too and are dropped without an error. If an
// actor has slots starting at 1 with room 3 and at 6 with room 2, counter 7 goes to the second,
// while counter 4 finds the first, lies past its room and is dropped. The search relies on an
// actor's start ops not falling as its seq rises, since the slots are sorted by seq.
void ChangeCollector::route_op(ChangeOp op) {
  if (slots_.empty()) return;
  const auto key = std::pair<std::uint64_t, std::uint64_t>(op.id.actor, op.id.counter);
  // The last slot whose (actor, start op) is not above the op's (actor, counter).
  auto it = std::upper_bound(slots_.begin(), slots_.end(), key, [](const auto& k, const ChangeSlot& s) {
    return k < std::pair<std::uint64_t, std::uint64_t>(s.actor(), s.start_op());
  });
  if (it == slots_.begin()) return;
  ChangeSlot& slot = *std::prev(it);
  if (slot.actor() != op.id.actor || op.id.counter < slot.start_op() || op.id.counter - slot.start_op() >= slot.room())
    return;
  slot.put(std::move(op));
}

void ChangeCollector::visit(const Op& op) {
  walker_.visit(op, [&](ChangeOp c) { route_op(std::move(c)); });
}

void ChangeCollector::flush_group() {
  walker_.flush_group([&](ChangeOp c) { route_op(std::move(c)); });
}

strata::expected<change::Change, Error> ChangeCollector::write(std::size_t i, const std::vector<ActorId>& actors,
                                                              std::vector<ChangeHash> deps) {
  const ChangeMeta& meta = metas_[i];
  if (meta.actor >= actors.size()) return strata::unexpected(Error::missing_actor());
  STRATA_CHECK(meta.slot < slots_.size(), "every meta has a slot");
  // The header needs the first counter really found and the other actors, so the slot is finished
  // first. It finishes once, so an index cannot be written twice.
  auto done = slots_[meta.slot].finish(meta, mapper_, actors);
  if (!done) return strata::unexpected(done.error());
  ChangeFields f;
  f.deps = std::move(deps);
  f.actor = std::move(done->own);
  f.seq = meta.seq;
  // A change whose range began at 5 but whose first op is 6 gets start op 6. Without ops there is
  // no counter to go by, and one past max_op is used.
  f.start_op = done->first_counter ? *done->first_counter : meta.max_op + 1;
  f.timestamp = meta.timestamp;
  f.message = meta.message;
  f.others = std::move(done->others);
  f.extra_bytes = meta.extra_bytes;
  auto stored = write_change(std::move(f), done->cols, done->column_bytes);
  if (!stored) return strata::unexpected(Error::invalid_op(stored.error()));
  return change::Change::from_verified(std::move(*stored));
}

namespace {

// Every op whose own counter or one of whose successors' counters lies in [lo, hi].
void visit_range(ChangeCollector& collector, const OpSet& ops, std::uint64_t lo, std::uint64_t hi) {
  walk_ops_touching(ops, lo, hi, [&](const Op& op) { collector.visit(op); });
  collector.flush_group();
}

}  // namespace

void visit_all(ChangeCollector& collector, const OpSet& ops) {
  visit_range(collector, ops, 0, std::numeric_limits<std::uint64_t>::max());
}

strata::expected<std::vector<change::Change>, Error> collect_changes(const OpSet& ops, const ChangeGraph& graph,
                                                                     std::vector<ChangeMeta> metas,
                                                                     std::size_t deps_hint) {
  if (metas.empty()) return std::vector<change::Change>{};
  // One walk serves the whole request: ranges 5 to 7 and 20 to 22 are walked as 5 to 22, and
  // route_op discards what falls between. A lone change without ops has a start op above its
  // max_op, so lo ends above hi and the walk is skipped.
  std::uint64_t lo = std::numeric_limits<std::uint64_t>::max(), hi = 0;
  for (const auto& m : metas) {
    lo = std::min(lo, m.start_op);
    hi = std::max(hi, m.max_op);
  }
  ChangeCollector collector(std::move(metas), deps_hint, ops.actors().size());
  collector.set_actor_order(ops.id_order());
  if (lo <= hi) visit_range(collector, ops, lo, hi);
  std::vector<change::Change> out;
  out.reserve(collector.metas().size());
  for (std::size_t i = 0; i < collector.metas().size(); ++i) {
    auto c = collector.build(i, ops.actors(), [&](std::uint64_t node) -> strata::expected<ChangeHash, Error> {
      return graph.hash(static_cast<NodeIdx>(node));
    });
    if (!c) return strata::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

namespace {

std::vector<change::Change> collect_live(const OpSet& ops, const ChangeGraph& graph, ChangeGraph::Metas metas) {
  auto changes = collect_changes(ops, graph, std::move(metas.metas), metas.num_deps);
  STRATA_CHECK(changes.has_value(), "a live document's op set holds the ops of its changes");
  return std::move(*changes);
}

// Reads no ops. m.slot is still the graph's node index here, as no collector has overwritten it
// with a slot position.
ChangeMetadata metadata_of(const OpSet& ops, const ChangeGraph& graph, const ChangeMeta& m) {
  ChangeMetadata out;
  out.actor = ops.get_actor(m.actor);
  out.seq = m.seq;
  out.start_op = m.start_op;
  out.max_op = m.max_op;
  out.timestamp = m.timestamp;
  out.message = m.message;
  for (std::uint64_t d : m.deps) out.deps.push_back(graph.hash(static_cast<NodeIdx>(d)));
  out.hash = graph.hash(static_cast<NodeIdx>(m.slot));
  out.extra_bytes = m.extra_bytes;
  return out;
}

}  // namespace

strata::expected<change::Change, PlaitError> collect_change_by_hash(const OpSet& ops, const ChangeGraph& graph,
                                                                   const ChangeHash& hash) {
  auto metas = graph.change_meta_by_hash(hash);
  if (!metas) return strata::unexpected(PlaitError::change_graph(metas.error().hash));
  return std::move(collect_live(ops, graph, std::move(*metas)).front());
}

strata::expected<std::vector<change::Change>, PlaitError> collect_changes_by_hashes(
    const OpSet& ops, const ChangeGraph& graph, std::span<const ChangeHash> hashes) {
  auto metas = graph.change_meta_by_hashes(hashes);
  if (!metas) return strata::unexpected(PlaitError::change_graph(metas.error().hash));
  return collect_live(ops, graph, std::move(*metas));
}

std::vector<change::Change> collect_changes_after(const OpSet& ops, const ChangeGraph& graph,
                                                  std::span<const ChangeHash> heads) {
  return collect_live(ops, graph, graph.changes_since(heads));
}

std::optional<ChangeMetadata> change_metadata_by_hash(const OpSet& ops, const ChangeGraph& graph,
                                                      const ChangeHash& hash) {
  auto metas = graph.change_meta_by_hash(hash);
  if (!metas) return std::nullopt;
  return metadata_of(ops, graph, metas->metas.front());
}

std::vector<ChangeMetadata> changes_metadata_after(const OpSet& ops, const ChangeGraph& graph,
                                                   std::span<const ChangeHash> heads) {
  std::vector<ChangeMetadata> out;
  for (const auto& m : graph.changes_since(heads).metas) out.push_back(metadata_of(ops, graph, m));
  return out;
}

strata::expected<RebuiltChanges, Error> rebuild_changes(ChangeCollector collector, const std::vector<ActorId>& actors) {
  collector.flush_group();
  // Both start at 0 for each actor, so the first seq must be 1 and later ones must follow without
  // a gap: 1, 2 passes and 1, 3 fails. max_op may stay equal, as it can when a change has no ops,
  // but may not fall.
  std::vector<std::uint64_t> last_seq(actors.size(), 0), last_max(actors.size(), 0);
  std::vector<change::Change> changes;
  std::vector<std::uint32_t> change_actors;
  std::set<ChangeHash> heads;
  const auto& metas = collector.metas();
  changes.reserve(metas.size());
  for (std::size_t i = 0; i < metas.size(); ++i) {
    const ChangeMeta& m = metas[i];
    if (m.actor >= actors.size()) return strata::unexpected(Error::missing_actor());
    if (m.seq != last_seq[m.actor] + 1) return strata::unexpected(Error::changes_out_of_order());
    last_seq[m.actor] = m.seq;
    if (m.start_op == 0 || m.max_op < last_max[m.actor]) return strata::unexpected(Error::incorrect_max_op());
    last_max[m.actor] = m.max_op;
    auto c = collector.build(i, actors, [&](std::uint64_t row) -> strata::expected<ChangeHash, Error> {
      if (row >= changes.size()) return strata::unexpected(Error::invalid_dep(row));
      return changes[row].hash();
    });
    if (!c) return strata::unexpected(c.error());
    // Heads are the changes that no later one depends on. With B and C both depending on A, A is
    // erased when B is built, and B and C remain.
    for (const auto& d : c->deps()) heads.erase(d);
    heads.insert(c->hash());
    change_actors.push_back(m.actor);
    changes.push_back(std::move(*c));
  }
  auto graph = ChangeGraph::from_changes(changes, change_actors, collector.deps_hint(), actors.size());
  if (!graph) return strata::unexpected(Error::missing_dep(graph.error().hash));
  return RebuiltChanges{std::move(changes), std::move(*graph), std::move(heads), collector.max_op()};
}

// Dependency indexes run on from the bundle's changes into outside. With 3 changes and 2 outside
// hashes, 0 to 2 mean the bundle's own, and 3 and 4 mean outside[0] and outside[1]; while change 1
// is built, 2 is refused. Nothing is flushed here, so the collector must arrive with its walker
// already flushed.
strata::expected<std::vector<change::Change>, Error> collect_bundle_changes(ChangeCollector collector,
                                                                            const std::vector<ActorId>& actors,
                                                                            std::span<const ChangeHash> outside) {
  std::vector<change::Change> out;
  const std::size_t n = collector.metas().size();
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (collector.metas()[i].actor >= actors.size()) return strata::unexpected(Error::missing_actor());
    auto c = collector.build(i, actors, [&](std::uint64_t d) -> strata::expected<ChangeHash, Error> {
      // Only a change rebuilt before this one can be named by position.
      if (d < n) {
        if (d >= out.size()) return strata::unexpected(Error::invalid_dep(d));
        return out[d].hash();
      }
      if (d - n >= outside.size()) return strata::unexpected(Error::invalid_dep(d));
      return outside[d - n];
    });
    if (!c) return strata::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

// Follows the rule of from_doc_changes, read from the graph: dependencies ending at 4 and 9 give
// 10. A dependency the graph does not know is passed over.
std::uint64_t derived_start_op(const ChangeGraph& graph, std::span<const ChangeHash> deps) {
  std::uint64_t start = 1;
  for (const auto& d : deps)
    if (auto n = graph.node_for_hash(d)) start = std::max<std::uint64_t>(start, std::uint64_t{graph.max_op(*n)} + 1);
  return start;
}

// With a derived start of 10, a change with ops may start at 10 or at 12, which is the leading gap
// ChangeSlot::finish accepts. A change without ops must say 10 exactly.
bool start_op_loadable(std::uint64_t start_op, std::size_t num_ops, std::uint64_t derived) {
  return num_ops == 0 ? start_op == derived : start_op >= derived;
}

storage::Change reencode(const change::Change& change) {
  // Decode with author-local indexes, then number the actors as a rebuild would.
  const std::vector<ActorId> local = change.actors();
  std::vector<ActorId> sorted = local;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Maps the change's own actor indexes to places in the sorted table: local C, A, B sorts to A,
  // B, C and gives 2, 0, 1. The author is local index 0, so to_sorted[0] stands for it below.
  std::vector<std::size_t> to_sorted;
  for (const auto& a : local)
    to_sorted.push_back(static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), a) - sorted.begin()));
  auto doc_id = [&](OpId id) { return OpId{id.counter, static_cast<std::uint32_t>(to_sorted.at(id.actor))}; };

  std::vector<ChangeOp> ops;
  auto it = change.iter_ops();
  for (std::uint64_t k = 0;; ++k) {
    auto op = it.next();
    STRATA_CHECK(op.has_value(), "a verified change's ops decode");
    if (!*op) break;
    const storage::StoredOp& s = **op;
    ChangeOp c;
    c.id = OpId{static_cast<std::uint32_t>(change.start_op() + k), static_cast<std::uint32_t>(to_sorted[0])};
    c.obj = s.obj.is_root() ? ObjId::root() : ObjId{doc_id(s.obj.id)};
    if (const auto* m = std::get_if<std::string>(&s.key)) c.key = *m;
    else {
      const ElemId e = std::get<ElemId>(s.key);
      c.key = e.is_head() ? ElemId::head() : ElemId{doc_id(e.id)};
    }
    c.action = static_cast<Action>(s.action);
    for (const auto& p : s.pred) c.pred.push_back(doc_id(p));
    std::sort(c.pred.begin(), c.pred.end());
    // A delete keeps only its id, object, key, action and pred; an insert flag, value, expand or
    // mark name in the source is left out.
    if (c.action != Action::Delete) {
      c.insert = s.insert;
      c.value = ScalarValue::from_public(s.val);
      c.expand = s.expand;
      c.mark_name = s.mark_name;
    }
    ops.push_back(std::move(c));
  }
  ActorMapper mapper(sorted.size());
  std::vector<storage::StoredOp> stored;
  std::vector<std::uint8_t> columns;
  storage::ChangeOpsColumns cols;
  ChangeFields f;
  f.actor = change.actor_id();
  if (!ops.empty()) {
    // Only actors that an op names are marked, so an unused one in the source disappears from
    // others.
    for (const auto& op : ops) mapper.mark_op(op);
    mapper.finish(to_sorted[0]);
    for (std::size_t a : mapper.others()) f.others.push_back(sorted[a]);
    for (const auto& op : ops) stored.push_back(to_stored_op(op, mapper));
    cols = storage::encode_change_op_columns(stored, columns);
  }
  f.deps = change.deps();
  f.seq = change.seq();
  f.start_op = change.start_op();
  f.timestamp = change.timestamp();
  f.message = change.message();
  f.extra_bytes = change.extra_bytes();
  // Every op came from a verified change, so it reads back.
  auto again = write_change(std::move(f), cols, columns);
  STRATA_CHECK(again.has_value(), "a verified change's ops re-encode");
  return std::move(*again);
}

// False does not mean the change is invalid: a rebuild would write other bytes, as for a source
// that lists an actor no op uses.
bool is_canonical(const change::Change& change) {
  const storage::Change again = reencode(change);
  return std::ranges::equal(again.bytes(), change.raw_bytes());
}

}  // namespace plait::op_set2
