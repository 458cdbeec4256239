#pragma once
// ChangeGraph: every change of a document by hash, with an edge from each change to each of its
// dependencies. Nodes are numbered in order of addition, so parents always come first. It keeps
// the per-change metadata a saved document stores (in columns), the heads, each actor's changes
// by seq, and the seq clocks of some nodes so clock queries stop early: every path back from a
// node meets one within a few steps, whatever the shape of the history. A cached clock keeps
// only its actors with changes, and the cache holds a few entries per node at most, so a
// document of many writers costs memory by its changes, not by changes times writers.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "plait/engine/change.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/change_node_index.h"
#include "plait/engine/clock.h"
#include "plait/engine/head_set.h"
#include "plait/engine/op_set2/change/change_hash_hasher.h"
#include "plait/engine/op_set2/change/change_meta.h"
#include "plait/engine/op_set2/columns.h"

namespace plait {

using NodeIdx = std::uint32_t;

// A dependency the graph does not hold.
struct MissingDep {
  ChangeHash hash;
  std::string message() const {
    return "attempted to derive a clock for a change with dependencies we don't have";
  }
  friend bool operator==(const MissingDep&, const MissingDep&) = default;
};

// "seq {} is out of bounds"
struct InvalidSeq {
  std::uint64_t seq = 0;
  std::string message() const { return "seq " + std::to_string(seq) + " is out of bounds"; }
  friend bool operator==(const InvalidSeq&, const InvalidSeq&) = default;
};

using ChangeHashHash = op_set2::ChangeHashHasher;

class ChangeGraph {
 public:
  struct Edge {
    NodeIdx target = 0;
    std::uint32_t next = 0;  // edge index + 1 of the node's next parent edge; 0: none
  };
  struct Metas {
    std::vector<op_set2::ChangeMeta> metas;
    std::size_t num_deps = 0;
  };

  explicit ChangeGraph(std::size_t num_actors = 0);

  // The missing dep, or nothing once added. A change already held is accepted without change.
  // Otherwise every dep must be held (else nothing changes) and the change must be ready
  // (below); adding one that is not is a broken invariant.
  std::optional<MissingDep> add_change(const storage::Change& change, std::size_t actor);
  std::optional<MissingDep> add_change(const change::Change& change, std::size_t actor) {
    return add_change(change.stored(), actor);
  }
  // A change made here over deps the caller found: dep_nodes are the nodes of its deps, in its
  // order, and its seq is the actor's next, so nothing is looked up.
  void add_new_change(const storage::Change& change, std::size_t actor, std::span<const NodeIdx> dep_nodes);
  // All deps held and seq the next one of the actor (1 for an actor with no changes or none
  // in the table).
  bool ready(const change::Change& change, std::optional<std::size_t> actor) const;
  // The number of changes of an actor.
  std::uint64_t seq_count(std::size_t actor) const;
  // One change of a saved document's list: its deps are positions of earlier changes.
  struct Row {
    ChangeHash hash;
    std::uint32_t actor = 0;
    std::uint64_t seq = 0;
    std::uint64_t max_op = 0;
    std::uint64_t num_ops = 0;
    std::int64_t timestamp = 0;
    std::optional<std::string_view> message;
    std::span<const std::uint8_t> extra_bytes;
    std::span<const std::uint64_t> deps;
  };
  // The graph of a saved document's changes, as from_changes would build it. The caller vouches
  // that every dep names an earlier row and each actor's seqs run 1, 2, ...; rows sharing a
  // hash give nothing.
  // Row i is asked for by row_at(i, hashes, row), once, in order, hashes holding the hashes of
  // the rows before it (so a row's hash can be worked out from its deps' as it is asked for);
  // it fills in one reused row, so nothing holds all the rows at once. A row_at answering
  // false gives nothing.
  using RowAt = std::function<bool(std::size_t, std::span<const ChangeHash>, Row&)>;
  static std::optional<ChangeGraph> from_rows(std::size_t num_rows, const RowAt& row_at, std::size_t num_deps,
                                              std::size_t num_actors);
  // Changes in an order where every dep comes before its dependants, with their actors.
  static strata::expected<ChangeGraph, MissingDep> from_changes(std::span<const change::Change> changes,
                                                                std::span<const std::uint32_t> actors,
                                                                std::size_t num_deps,
                                                                std::size_t num_actors);

  std::size_t len() const { return hashes_.size(); }
  // Fetches, for writing, where the next node's hash goes: a commit calls it before building
  // its change, so the line has come by the time the node is added rather than being missed
  // then.
  void prefetch_next_node() const {
    if (hashes_.size() < hashes_.capacity()) __builtin_prefetch(hashes_.data() + hashes_.size(), 1);
  }
  bool has_change(const ChangeHash& hash) const { return node_for_hash(hash).has_value(); }
  std::optional<NodeIdx> node_for_hash(const ChangeHash& hash) const;
  const ChangeHash& hash(NodeIdx node) const;
  std::uint32_t actor(NodeIdx node) const { return actors_.at(node); }
  // Ascending by bytes.
  const HeadSet& heads() const { return heads_; }
  const std::vector<ChangeHash>& heads_vec() const { return heads_.sorted(); }
  // Parent hashes in the change's dep order.
  std::vector<ChangeHash> parents(NodeIdx node) const;
  std::vector<ChangeHash> parents_of_hash(const ChangeHash& hash) const;

  SeqClock clock_for_nodes(std::span<const NodeIdx> nodes) const;
  // Per actor the largest op counter covered by the heads and their ancestors; heads the graph
  // does not hold are left out.
  Clock clock_for_heads(std::span<const ChangeHash> heads) const;
  // Nodes whose change the seq clock does not cover, ascending.
  std::vector<NodeIdx> nodes_after_clock(const SeqClock& clock) const;
  std::vector<ChangeHash> hashes_since(std::span<const ChangeHash> heads) const;
  Metas changes_since(std::span<const ChangeHash> heads) const;
  strata::expected<Metas, MissingDep> change_meta_by_hash(const ChangeHash& hash) const;
  strata::expected<Metas, MissingDep> change_meta_by_hashes(std::span<const ChangeHash> hashes) const;
  // The metadata of nodes in the given order; adds their dep counts to num_deps.
  std::vector<op_set2::ChangeMeta> change_meta(std::span<const NodeIdx> nodes, std::size_t& num_deps) const;
  std::optional<ChangeHash> hash_for_opid(std::uint32_t counter, std::uint32_t actor) const;
  strata::expected<ChangeHash, InvalidSeq> hash_for_actor_seq(std::size_t actor, std::uint64_t seq) const;
  // Drops the heads and all their ancestors from the set.
  void remove_ancestors(std::set<ChangeHash>& hashes, std::span<const ChangeHash> heads) const;
  // Per node, whether it is one of the heads or an ancestor of one; heads the graph does not
  // hold are left out.
  std::vector<bool> ancestry(std::span<const ChangeHash> heads) const;
  // The heads of the changes that both sides include (each side: heads and their ancestors),
  // ascending; heads the graph does not hold are left out.
  std::vector<ChangeHash> common_heads(std::span<const ChangeHash> a, std::span<const ChangeHash> b) const;
  // The graph the kept nodes alone build (keep must be closed under deps), in their order here,
  // with actor a renumbered actor_map[a] among num_actors actors.
  ChangeGraph subgraph(const std::vector<bool>& keep, std::span<const std::uint32_t> actor_map,
                       std::size_t num_actors) const;

  void insert_actor(std::size_t index);
  // Only an actor without changes.
  void remove_actor(std::size_t index);

  // Per-node metadata.
  std::uint32_t seq(NodeIdx node) const { return seq_.at(node); }
  std::uint32_t max_op(NodeIdx node) const { return max_ops_.at(node); }
  std::uint64_t num_ops(NodeIdx node) const;
  std::int64_t timestamp(NodeIdx node) const;
  std::optional<std::string> message(NodeIdx node) const;
  std::vector<std::uint8_t> extra_bytes(NodeIdx node) const;
  const std::vector<Edge>& edges() const { return edges_; }
  bool has_cached_clock(NodeIdx node) const { return clock_cache_.contains(node); }
  // The entries of every cached clock together.
  std::size_t cached_clock_entries() const { return cached_entries_; }
  std::size_t num_actors() const { return seq_index_.size(); }
  std::size_t actors_without_changes() const { return seq_index_.size() - actors_with_changes_; }

  // "ChangeGraph { edges: [...], hashes: [...], ... }" with the fields in declaration order;
  // columns show their values per node, hash maps their entries by node.
  std::string debug() const;

 private:
  void push_node_data(const storage::Change& change, std::size_t actor);
  void link_node(NodeIdx node, const storage::Change& change, std::size_t actor);
  void link_node(NodeIdx node, const storage::Change& change, std::size_t actor, std::span<const NodeIdx> dep_nodes);
  // Registers the node's hash, seq and parent edges (dep_node(k) is the node of its k-th dep).
  template <class DepNode>
  void link_node_deps(NodeIdx n, const ChangeHash& h, std::size_t actor, std::uint64_t seq, std::size_t num_deps,
                      DepNode&& dep_node);
  // The same, once the node's hash is registered.
  template <class DepNode>
  void link_node_parents(NodeIdx n, std::size_t actor, std::uint64_t seq, std::size_t num_deps, DepNode&& dep_node);
  std::uint32_t make_edge(NodeIdx target);
  // Calls include(actor, seq) for every node the start nodes reach and, for a cached node, for
  // each entry of its clock instead of walking on.
  template <class Include>
  void walk_clock(std::span<const NodeIdx> start, Include&& include) const;
  // The same from one node while every node met has one parent (one writer's changes in a
  // row): no node can come twice, so none is remembered. False, having called include for
  // some, at the first node with more parents.
  template <class Include>
  bool walk_chain(NodeIdx node, Include&& include) const;
  // Caches the node's clock when the cache's budget allows.
  void cache_clock(NodeIdx node);
  std::vector<NodeIdx> nodes_of(std::span<const ChangeHash> heads) const;

  std::vector<Edge> edges_;
  std::vector<ChangeHash> hashes_;
  std::vector<std::uint32_t> actors_;
  std::vector<std::uint32_t> parents_;  // first parent edge index + 1; 0: none
  std::vector<std::uint32_t> seq_;
  std::vector<std::uint32_t> max_ops_;
  op_set2::U64Column num_ops_;
  op_set2::DeltaColumn timestamps_;
  op_set2::StrColumn messages_;
  op_set2::MetaColumn extra_bytes_meta_;
  std::vector<std::uint8_t> extra_bytes_raw_;
  // The column values of the newest nodes, past the columns' end: they enter the columns
  // kPendingNodes at a time, as appending to a column rewrites its last slab, which would cost
  // every change a few allocations.
  struct PendingNodes {
    std::vector<std::optional<std::uint64_t>> num_ops;
    std::vector<std::optional<std::int64_t>> timestamps;
    std::vector<std::optional<std::string>> messages;
    std::vector<std::optional<strata::ValueMeta>> extra_meta;
  };
  static constexpr std::size_t kPendingNodes = 256;
  PendingNodes pending_;
  void flush_pending();
  // The node's place among the pending nodes, when it is one of them.
  std::optional<std::size_t> pending_at(NodeIdx node) const;
  HeadSet heads_;
  // The nodes by hash, but for the newest: a commit's slot in the index is far from the last
  // one's and out of the cache, so nodes enter kUnindexedNodes at a time, their slots fetched
  // together; until then a lookup compares their hashes.
  ChangeNodeIndex nodes_by_hash_;
  std::size_t indexed_ = 0;  // nodes in nodes_by_hash_: those before this one
  static constexpr std::size_t kUnindexedNodes = 16;
  // A cached clock: its nonzero entries as (actor, seq), ascending by actor.
  struct ClockEntry {
    std::uint32_t actor = 0;
    std::uint32_t seq = 0;
  };
  std::unordered_map<NodeIdx, std::vector<ClockEntry>> clock_cache_;
  // Per node the most nodes on a path back from it, itself included, before a cached clock
  // (capped); 0 for a node whose clock is cached.
  std::vector<std::uint8_t> uncached_run_;
  // cache_clock's per-actor maxima: all zero between calls.
  std::vector<std::uint32_t> clock_scratch_;
  std::size_t cached_entries_ = 0;
  std::size_t last_clock_size_ = 0;  // of the last clock worked out for the cache
  std::vector<std::vector<NodeIdx>> seq_index_;
  std::size_t actors_with_changes_ = 0;  // of seq_index_, those not empty
};

}  // namespace plait
