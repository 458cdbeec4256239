#pragma once
// ChangeCollector: rebuilds whole changes from the op set, which keeps every op but not the
// changes that brought them. Ops are routed to the slot of the change that holds them; each
// op gets its predecessors back (the op set stores successors), and the deletes, which the op
// set holds only as successors, are made again per group of ops on one key. A rebuilt change
// has the bytes, and so the hash, of the change once committed.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "plait/engine/change.h"
#include "plait/engine/change_graph.h"
#include "plait/engine/error.h"
#include "plait/engine/op_set2/change/actor_mapper.h"
#include "plait/engine/op_set2/change/change_meta.h"
#include "plait/engine/op_set2/change/change_slot.h"
#include "plait/engine/op_set2/change/collector_error.h"
#include "plait/engine/op_set2/change/op_group_walker.h"
#include "plait/engine/op_set2/op.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/doc_columns.h"

namespace plait::op_set2 {

class ChangeCollector {
 public:
  // One slot per meta (room max_op - start_op + 1), sorted by (actor, seq); each meta's slot
  // field is set to its slot.
  ChangeCollector(std::vector<ChangeMeta> metas, std::size_t deps_hint, std::size_t num_actors);
  // A collector for the changes of the metas, without a deps hint.
  static ChangeCollector from_changes(std::vector<ChangeMeta> metas, std::size_t num_actors) {
    return ChangeCollector(std::move(metas), 0, num_actors);
  }
  using DocChangesError = std::variant<storage::ReadChangeError, change_collector::Error>;
  // The change rows of a document chunk: each change starts at 1 + the largest max op of its
  // deps (1 without deps). A dep naming no earlier row fails with InvalidDep; a max op below
  // that start - 1 fails with the row error "max_op is lower than start_op".
  static strata::expected<ChangeCollector, DocChangesError> from_doc_changes(
      std::span<const storage::ChangeMetadata> rows, std::size_t num_actors);

  // The order of the document's actors, for numbering each change's others (index order
  // without it).
  void set_actor_order(IdOrder order) { mapper_.set_order(order); }
  // Hands an op with its predecessors to the slot of the change holding it, or drops it.
  void route_op(ChangeOp op);
  // One op as the op set yields it (ops of one key together, ascending op id), then its
  // successors.
  void visit(const Op& op);
  // Turns the successors left of the current group into deletes.
  void flush_group();

  std::uint64_t max_op() const { return walker_.max_op(); }
  const std::vector<ChangeMeta>& metas() const { return metas_; }
  std::size_t deps_hint() const { return deps_hint_; }

  // Finishes the slot of meta i and writes its change; dep_hash turns each dep index into a
  // hash (or fails).
  template <class DepHash>
  strata::expected<change::Change, change_collector::Error> build(std::size_t i, const std::vector<ActorId>& actors,
                                                                 DepHash&& dep_hash);

 private:
  strata::expected<change::Change, change_collector::Error> write(std::size_t i, const std::vector<ActorId>& actors,
                                                                 std::vector<ChangeHash> deps);

  ActorMapper mapper_;
  std::vector<ChangeMeta> metas_;
  std::vector<ChangeSlot> slots_;
  OpGroupWalker walker_;
  std::size_t deps_hint_ = 0;
};

template <class DepHash>
strata::expected<change::Change, change_collector::Error> ChangeCollector::build(std::size_t i,
                                                                                const std::vector<ActorId>& actors,
                                                                                DepHash&& dep_hash) {
  std::vector<ChangeHash> deps;
  deps.reserve(metas_[i].deps.size());
  for (std::uint64_t d : metas_[i].deps) {
    strata::expected<ChangeHash, change_collector::Error> h = dep_hash(d);
    if (!h) return strata::unexpected(h.error());
    deps.push_back(*h);
  }
  return write(i, actors, std::move(deps));
}

// The changes of a live document named by metas (from the change graph), in their order.
strata::expected<std::vector<change::Change>, change_collector::Error> collect_changes(
    const OpSet& ops, const ChangeGraph& graph, std::vector<ChangeMeta> metas, std::size_t deps_hint);

// The same with the metas picked from the graph. A live document's op set and graph agree, so
// only a hash the graph does not hold is an error (PlaitError ChangeGraph).
strata::expected<change::Change, PlaitError> collect_change_by_hash(const OpSet& ops, const ChangeGraph& graph,
                                                                   const ChangeHash& hash);
strata::expected<std::vector<change::Change>, PlaitError> collect_changes_by_hashes(
    const OpSet& ops, const ChangeGraph& graph, std::span<const ChangeHash> hashes);
// Every change the heads do not cover, dependencies first.
std::vector<change::Change> collect_changes_after(const OpSet& ops, const ChangeGraph& graph,
                                                  std::span<const ChangeHash> heads);

// What a change is, without its ops.
struct ChangeMetadata {
  ActorId actor;
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::uint64_t max_op = 0;
  std::int64_t timestamp = 0;
  std::optional<std::string> message;
  std::vector<ChangeHash> deps;
  ChangeHash hash;
  std::vector<std::uint8_t> extra_bytes;
  friend bool operator==(const ChangeMetadata&, const ChangeMetadata&) = default;
};
std::optional<ChangeMetadata> change_metadata_by_hash(const OpSet& ops, const ChangeGraph& graph,
                                                      const ChangeHash& hash);
std::vector<ChangeMetadata> changes_metadata_after(const OpSet& ops, const ChangeGraph& graph,
                                                   std::span<const ChangeHash> heads);

struct RebuiltChanges {
  std::vector<change::Change> changes;
  ChangeGraph graph;
  std::set<ChangeHash> heads;
  std::uint64_t max_op = 0;
};

// Walks every op of a reconstructed op set into a collector made by from_doc_changes.
void visit_all(ChangeCollector& collector, const OpSet& ops);
// The changes of a document chunk in row order, checked (seqs consecutive per actor, max ops
// not falling), with the graph they make and their heads.
strata::expected<RebuiltChanges, change_collector::Error> rebuild_changes(ChangeCollector collector,
                                                                        const std::vector<ActorId>& actors);

// The changes of a bundle, whose ops were routed with route_op. A dep index below the number of
// changes names an earlier change of the bundle; n + k names outside dependency k.
strata::expected<std::vector<change::Change>, change_collector::Error> collect_bundle_changes(
    ChangeCollector collector, const std::vector<ActorId>& actors, std::span<const ChangeHash> outside);

// The start op a saved document derives for a change: 1 + the largest max op of its deps.
// A change whose ops start below it (or, without ops, anywhere but at it) does not load back.
bool start_op_loadable(std::uint64_t start_op, std::size_t num_ops, std::uint64_t derived_start_op);
std::uint64_t derived_start_op(const ChangeGraph& graph, std::span<const ChangeHash> deps);

// The change the collector would rebuild from this one's ops: actors numbered by actor id,
// predecessors ascending, deletes without value or flags, minimal encodings. A change that
// differs from it would leave the document with another hash.
storage::Change reencode(const change::Change& change);
bool is_canonical(const change::Change& change);

}  // namespace plait::op_set2
