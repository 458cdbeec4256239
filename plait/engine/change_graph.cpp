/*
 * Keeps a history of changes as nodes numbered in the order they are added, and answers questions
 * about ancestry from that numbering. A change's hash, parent edges and place in its actor's list
 * are linked in one go once its deps are in the graph, so a parent has a lower index than its
 * children. Op counts, timestamps and messages wait in a small pending batch before they join the
 * encoded columns, and readers look in both places. Ancestry queries walk the edges backwards;
 * those that need just the highest seq per actor stop at clocks cached along the way. The bulk
 * builders fill the columns directly and leave nothing pending.
 */
#include "plait/engine/change_graph.h"

#include <algorithm>
#include <unordered_set>

#include "strata/check.h"

namespace plait {

namespace {
// A node's clock is worked out for the cache once some path back from it runs kCacheEvery
// nodes without meeting a cached clock, and kept while the cache holds at most
// kEntriesPerNode entries per node. A walk then stops within kCacheEvery nodes on every path,
// however the writers' changes interleave.
constexpr std::uint8_t kCacheEvery = 16;
constexpr std::size_t kEntriesPerNode = 8;
}  // namespace

// An actor has a slot here before it has changes; linking a change of an actor outside the table
// fails a check, so new actors go through insert_actor first.
ChangeGraph::ChangeGraph(std::size_t num_actors) : seq_index_(num_actors) {}

// Hashes below indexed_ are in the hash index and the rest are found by scanning. link_node_deps
// indexes the tail as soon as it reaches kUnindexedNodes, which bounds the scan.
std::optional<NodeIdx> ChangeGraph::node_for_hash(const ChangeHash& hash) const {
  // The nodes not yet indexed, newest first: a local commit's dep, asked for again and again,
  // is the newest.
  for (std::size_t n = hashes_.size(); n > indexed_; --n)
    if (hashes_[n - 1] == hash) return static_cast<NodeIdx>(n - 1);
  return nodes_by_hash_.find(hash, hashes_);
}

const ChangeHash& ChangeGraph::hash(NodeIdx node) const {
  STRATA_CHECK(node < hashes_.size(), "node index within the graph");
  return hashes_[node];
}

// Linking accepts an actor's seqs only as 1, 2, 3 and so on, so the length of its list is also its
// last seq. An actor outside the table counts as having none.
std::uint64_t ChangeGraph::seq_count(std::size_t actor) const {
  return actor < seq_index_.size() ? seq_index_[actor].size() : 0;
}

// True when the deps are all present and the seq is the actor's next: after four changes only seq
// 5 is ready. With no actor index the count is zero, so only seq 1 passes.
bool ChangeGraph::ready(const change::Change& change, std::optional<std::size_t> actor) const {
  for (const auto& d : change.deps())
    if (!has_change(d)) return false;
  const std::uint64_t have = actor ? seq_count(*actor) : 0;
  return change.seq() == have + 1;
}

// Returns nothing both when the change is added and when it was held already; a caller that must
// tell them apart has to compare before and after. A missing dep is reported before anything is
// pushed, so the graph is then unchanged.
std::optional<MissingDep> ChangeGraph::add_change(const storage::Change& change, std::size_t actor) {
  const ChangeHash h = change.hash();
  // A change the graph holds came with its actor and seq, so one whose seq is past the actor's
  // last is new without a lookup (as every local commit is).
  const bool seq_is_new = actor < seq_index_.size() && change.seq() > seq_index_[actor].size();
  // With three changes from the actor, seq 4 skips this lookup and seq 2 takes it. An unknown hash
  // with an old seq passes here but fails the seq check in link_node_parents.
  if (!seq_is_new && has_change(h)) return std::nullopt;
  for (const auto& d : change.dependencies())
    if (!has_change(d)) return MissingDep{d};
  // Callers add only ready changes; link_node checks the actor and seq.
  const auto n = static_cast<NodeIdx>(hashes_.size());
  // The node data goes in first: linking writes into the parents_ slot pushed here, and a clock
  // walk started by linking reads the node's actor and seq.
  push_node_data(change, actor);
  link_node(n, change, actor);
  return std::nullopt;
}

// For a caller that has resolved the deps already. Nothing here looks for a duplicate or compares
// the nodes with the dep hashes: the heads are updated from the hashes and the edges from
// dep_nodes, so the two must name the same changes.
void ChangeGraph::add_new_change(const storage::Change& change, std::size_t actor,
                                 std::span<const NodeIdx> dep_nodes) {
  STRATA_CHECK(dep_nodes.size() == change.dependencies().size(), "a node for every dep");
  for (const NodeIdx d : dep_nodes) STRATA_CHECK(d < hashes_.size(), "a dep's node is in the graph");
  const auto n = static_cast<NodeIdx>(hashes_.size());
  push_node_data(change, actor);
  link_node(n, change, actor, dep_nodes);
}

// Actor, seq and max op go into plain vectors, as walks read them constantly. The other values
// collect in pending_, so the encoded columns are spliced once per batch and not once per change.
void ChangeGraph::push_node_data(const storage::Change& change, std::size_t actor) {
  actors_.push_back(static_cast<std::uint32_t>(actor));
  seq_.push_back(static_cast<std::uint32_t>(change.seq()));
  max_ops_.push_back(static_cast<std::uint32_t>(change.max_op()));
  parents_.push_back(0);
  pending_.num_ops.emplace_back(change.num_ops());
  pending_.timestamps.emplace_back(change.timestamp());
  pending_.messages.push_back(change.message());
  const auto extra = change.extra_bytes();
  // The length sits above the low four bits, so 5 extra bytes give (5 << 4) | 7 = 87. extra_bytes
  // adds these lengths up to find where a node's bytes begin.
  pending_.extra_meta.emplace_back(strata::ValueMeta{(extra.size() << 4) | 7});
  // The raw bytes are not held back with the batch: they are appended at once in node order, so
  // offsets run on unbroken from flushed nodes into pending ones.
  extra_bytes_raw_.insert(extra_bytes_raw_.end(), extra.begin(), extra.end());
  if (pending_.num_ops.size() == kPendingNodes) flush_pending();
}

// Appends the batch to the four columns and empties it. The columns and the pending lists must
// move together, because pending_at judges by the length of num_ops_ alone where a node's values
// are.
void ChangeGraph::flush_pending() {
  if (pending_.num_ops.empty()) return;
  // Read once before the first splice: num_ops_ grows with it, and the other three columns need
  // the same old length as their position.
  const std::uint64_t at = num_ops_.len();
  num_ops_.splice(at, 0, pending_.num_ops);
  timestamps_.splice(at, 0, pending_.timestamps);
  // These views point into pending_.messages, which is why the batch is cleared only after the
  // splices.
  std::vector<std::optional<std::string_view>> messages;
  messages.reserve(pending_.messages.size());
  for (const auto& m : pending_.messages) messages.push_back(m ? std::optional<std::string_view>(*m) : std::nullopt);
  messages_.splice(at, 0, messages);
  extra_bytes_meta_.splice(at, 0, pending_.extra_meta);
  pending_.num_ops.clear();
  pending_.timestamps.clear();
  pending_.messages.clear();
  pending_.extra_meta.clear();
}

// Gives the node's slot in the batch, or nothing when its values are in the columns. With 64 nodes
// flushed, node 70 is in slot 6. A node past the batch fails the check.
std::optional<std::size_t> ChangeGraph::pending_at(NodeIdx node) const {
  const std::uint64_t flushed = num_ops_.len();
  if (node < flushed) return std::nullopt;
  STRATA_CHECK(node - flushed < pending_.num_ops.size(), "node index within the graph");
  return static_cast<std::size_t>(node - flushed);
}

// Enters the hash, then links the parents. dep_node turns a dep's position into its node and is
// called after the new hash is in, so a lookup inside it sees the new node as the newest one.
template <class DepNode>
void ChangeGraph::link_node_deps(NodeIdx n, const ChangeHash& h, std::size_t actor, std::uint64_t seq,
                                 std::size_t num_deps, DepNode&& dep_node) {
  hashes_.push_back(h);
  nodes_by_hash_.prefetch(h);
  if (hashes_.size() - indexed_ >= kUnindexedNodes) {
    // The graph holds no hash twice: add_change looks each new one up, unless its seq shows
    // it is new, and two changes of one actor and seq are refused.
    nodes_by_hash_.insert_new_from(indexed_, hashes_);
    // Moves on together with the insert above; left behind, the next batch would insert the same
    // hashes again.
    indexed_ = hashes_.size();
  }
  link_node_parents(n, actor, seq, num_deps, std::forward<DepNode>(dep_node));
}

// Needs the node's parents_ slot in place and still zero, its actor and seq pushed, and its
// parents linked before it, since their run lengths are read here.
template <class DepNode>
void ChangeGraph::link_node_parents(NodeIdx n, std::size_t actor, std::uint64_t seq, std::size_t num_deps,
                                    DepNode&& dep_node) {
  STRATA_CHECK(actor < seq_index_.size(), "the change's actor is in the table");
  // This keeps seq s of an actor at place s - 1 of its list, which the lookups by seq and the
  // clock arithmetic rely on.
  STRATA_CHECK(seq_index_[actor].size() + 1 == seq, "the change's seq is its actor's next");
  if (seq_index_[actor].empty()) ++actors_with_changes_;
  seq_index_[actor].push_back(n);
  // The parent list is threaded through the edge vector; the last edge is kept while linking
  // so a change with many deps costs one step per dep.
  std::uint32_t last = 0;
  std::uint8_t uncached = 0;  // the longest run of uncached nodes back from a parent
  for (std::size_t k = 0; k < num_deps; ++k) {
    const NodeIdx p = dep_node(k);
    uncached = std::max(uncached, uncached_run_[p]);
    // Edge references count from one, with zero ending a list. If ten edges exist and the parents
    // are nodes 4 and 9, they become edges 11 and 12: parents_[n] is 11 and edges_[10].next is 12.
    const std::uint32_t e = make_edge(p);
    if (last == 0) parents_[n] = e;
    else edges_[last - 1].next = e;
    last = e;
  }
  // The run length is pushed at the end, so its index must equal the node's; a node linked out of
  // turn would give its run length to another.
  STRATA_CHECK(uncached_run_.size() == n, "nodes are linked in order");
  // Saturates: past kCacheEvery only "due" matters.
  uncached_run_.push_back(uncached < kCacheEvery ? static_cast<std::uint8_t>(uncached + 1) : kCacheEvery);
  // A parent at 15 makes this node 16 and due. If cache_clock declines, the 16 stays and passes to
  // the children, so they try again as they are linked; if it succeeds the run drops to 0 and a
  // child with no other parent starts at 1.
  if (uncached_run_[n] == kCacheEvery) cache_clock(n);
}

// The new change takes the place of its deps among the heads, then its dep hashes are resolved to
// nodes one by one as the edges are made.
void ChangeGraph::link_node(NodeIdx n, const storage::Change& change, std::size_t actor) {
  const ChangeHash h = change.hash();
  const auto& deps = change.dependencies();
  heads_.replace(deps, h);
  link_node_deps(n, h, actor, change.seq(), deps.size(), [&](std::size_t k) {
    // The node's own hash is in already: the newest before it is the commonest dep.
    if (n > 0 && hashes_[n - 1] == deps[k]) return n - 1;
    // The check can only fail when a caller skipped the dep test that add_change and from_changes
    // make beforehand.
    const auto node = node_for_hash(deps[k]);
    STRATA_CHECK(node.has_value(), "a dep is added before its dependants");
    return *node;
  });
}

// The same linking with the dep nodes given, which saves a hash lookup per dep.
void ChangeGraph::link_node(NodeIdx n, const storage::Change& change, std::size_t actor,
                            std::span<const NodeIdx> dep_nodes) {
  const ChangeHash h = change.hash();
  heads_.replace(change.dependencies(), h);
  link_node_deps(n, h, actor, change.seq(), dep_nodes.size(), [&](std::size_t k) { return dep_nodes[k]; });
}

// Returns the new edge's one-based reference, which is the vector's size after the push. The check
// beforehand keeps that reference within 32 bits.
std::uint32_t ChangeGraph::make_edge(NodeIdx target) {
  STRATA_CHECK(edges_.size() < 0xFFFFFFFFull, "edge count fits 32 bits");
  edges_.push_back(Edge{target, 0});
  return static_cast<std::uint32_t>(edges_.size());
}

// Builds a graph from changes listed with deps before dependants and each actor's seqs running
// from 1. num_deps only sizes the edge vector, so a wrong count costs memory or time, not
// correctness.
strata::expected<ChangeGraph, MissingDep> ChangeGraph::from_changes(std::span<const change::Change> changes,
                                                                    std::span<const std::uint32_t> actors,
                                                                    std::size_t num_deps,
                                                                    std::size_t num_actors) {
  STRATA_CHECK(actors.size() == changes.size(), "one actor per change");
  {
    // This pass comes before any building, so a missing dep costs no wasted graph. A dep that
    // stands later in the list counts as missing too, because a hash is entered only when its
    // change is reached.
    std::unordered_set<ChangeHash, ChangeHashHash> seen;
    seen.reserve(changes.size());
    for (const auto& c : changes) {
      for (const auto& d : c.deps())
        if (!seen.contains(d)) return strata::unexpected(MissingDep{d});
      seen.insert(c.hash());
    }
  }
  ChangeGraph g(num_actors);
  g.edges_.reserve(num_deps);
  g.hashes_.reserve(changes.size());
  g.nodes_by_hash_.reserve(changes.size(), g.hashes_);
  // The node columns are encoded in one pass each rather than appended to change by change.
  std::vector<std::optional<std::uint64_t>> num_ops;
  std::vector<std::optional<std::int64_t>> timestamps;
  std::vector<std::optional<std::string_view>> messages;
  std::vector<std::optional<strata::ValueMeta>> extra_meta;
  num_ops.reserve(changes.size());
  timestamps.reserve(changes.size());
  messages.reserve(changes.size());
  extra_meta.reserve(changes.size());
  g.actors_.reserve(changes.size());
  g.seq_.reserve(changes.size());
  g.max_ops_.reserve(changes.size());
  g.parents_.reserve(changes.size());
  g.uncached_run_.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const change::Change& c = changes[i];
    g.actors_.push_back(actors[i]);
    g.seq_.push_back(static_cast<std::uint32_t>(c.seq()));
    g.max_ops_.push_back(static_cast<std::uint32_t>(c.max_op()));
    // Zero means no parents yet; link_node below fills the slot in.
    g.parents_.push_back(0);
    num_ops.emplace_back(c.len());
    timestamps.emplace_back(c.timestamp());
    messages.emplace_back(c.message() ? std::optional<std::string_view>(*c.message()) : std::nullopt);
    const auto extra = c.extra_bytes();
    extra_meta.emplace_back(strata::ValueMeta{(extra.size() << 4) | 7});
    g.extra_bytes_raw_.insert(g.extra_bytes_raw_.end(), extra.begin(), extra.end());
  }
  // No changes leaves the columns as they were default-made, with nothing to encode.
  if (!changes.empty()) {
    g.num_ops_ = op_set2::U64Column::from_values(num_ops);
    g.timestamps_ = op_set2::DeltaColumn::from_values(timestamps);
    g.messages_ = op_set2::StrColumn::from_values(messages);
    g.extra_bytes_meta_ = op_set2::MetaColumn::from_values(extra_meta);
  }
  // Linking runs after the plain columns are filled because caching a clock reads actors_ and
  // seq_. It goes in list order, so the nodes of a change's deps are linked by the time it asks
  // for them.
  for (std::size_t i = 0; i < changes.size(); ++i) g.link_node(static_cast<NodeIdx>(i), changes[i].stored(), actors[i]);
  return g;
}

// Builds a graph from rows whose deps are already node indexes. Those must be lower than the row's
// own index, as they are used directly to read the parents' state. Returns nothing when row_at
// refuses a row or the index refuses the hashes; the half-built graph is then dropped.
std::optional<ChangeGraph> ChangeGraph::from_rows(std::size_t num_rows, const RowAt& row_at, std::size_t num_deps,
                                                  std::size_t num_actors) {
  ChangeGraph g(num_actors);
  g.edges_.reserve(num_deps);
  g.hashes_.reserve(num_rows);
  g.nodes_by_hash_.reserve(num_rows, g.hashes_);
  g.actors_.reserve(num_rows);
  g.seq_.reserve(num_rows);
  g.max_ops_.reserve(num_rows);
  g.parents_.assign(num_rows, 0);
  g.uncached_run_.reserve(num_rows);
  // In an unbranched history one node in kCacheEvery gets a clock: nodes 15, 31 and so on. For 160
  // rows that is ten, and room is made for eleven.
  g.clock_cache_.reserve(num_rows / kCacheEvery + 1);
  // The node columns are encoded as the rows come, with no list of values in between.
  strata::Encoder<strata::RleCursor<64, std::uint64_t>> num_ops(false);
  strata::Encoder<strata::DeltaCursor> timestamps(false);
  strata::Encoder<strata::RleCursor<128, std::string_view>> messages(false);
  strata::Encoder<strata::RleCursor<64, strata::ValueMeta>> extra_meta(false);
  std::vector<bool> depended(num_rows, false);
  // One Row serves the whole loop, so row_at has to set every field each time or a value from the
  // row before would carry over.
  Row r;
  for (std::size_t i = 0; i < num_rows; ++i) {
    // row_at is handed the hashes of the rows before this one, in node order.
    if (!row_at(i, g.hashes_, r)) return std::nullopt;
    g.actors_.push_back(r.actor);
    g.seq_.push_back(static_cast<std::uint32_t>(r.seq));
    g.max_ops_.push_back(static_cast<std::uint32_t>(r.max_op));
    num_ops.append(r.num_ops);
    timestamps.append(r.timestamp);
    messages.append(r.message);
    extra_meta.append(strata::ValueMeta{(r.extra_bytes.size() << 4) | 7});
    g.extra_bytes_raw_.insert(g.extra_bytes_raw_.end(), r.extra_bytes.begin(), r.extra_bytes.end());
    for (std::uint64_t d : r.deps) depended[d] = true;
    // As adding the changes one by one would: the node's hash is in before its parents and
    // its cached clock, which see the graph as it stands at this node.
    g.hashes_.push_back(r.hash);
    // Goes past link_node_deps because the index is filled in one go after the loop, and past the
    // head updates because the heads are worked out at the end.
    g.link_node_parents(static_cast<NodeIdx>(i), r.actor, r.seq, r.deps.size(),
                        [&](std::size_t k) { return static_cast<NodeIdx>(r.deps[k]); });
  }
  // Every hash at once: the index looks ahead, so its scattered slots are fetched together.
  if (!g.nodes_by_hash_.insert_all(g.hashes_)) return std::nullopt;
  // Marks the hashes as indexed; without it node_for_hash would scan them one by one, and the next
  // change linked could insert them a second time.
  g.indexed_ = g.hashes_.size();
  if (num_rows > 0) {
    g.num_ops_ = op_set2::U64Column::from_encoder(std::move(num_ops));
    g.timestamps_ = op_set2::DeltaColumn::from_encoder(std::move(timestamps));
    g.messages_ = op_set2::StrColumn::from_encoder(std::move(messages));
    g.extra_bytes_meta_ = op_set2::MetaColumn::from_encoder(std::move(extra_meta));
  }
  // The heads are the changes no later change names.
  std::vector<ChangeHash> heads;
  // If rows 1 and 2 both depend on row 0 and nothing depends on them, the heads are the hashes of
  // 1 and 2.
  for (std::size_t i = 0; i < num_rows; ++i)
    if (!depended[i]) heads.push_back(g.hashes_[i]);
  g.heads_ = HeadSet(std::move(heads));
  return g;
}

// Follows the node's edge list, which keeps the order in which the deps were linked.
std::vector<ChangeHash> ChangeGraph::parents(NodeIdx node) const {
  STRATA_CHECK(node < parents_.size(), "node index within the graph");
  std::vector<ChangeHash> out;
  for (std::uint32_t e = parents_[node]; e != 0; e = edges_[e - 1].next) out.push_back(hashes_[edges_[e - 1].target]);
  return out;
}

// An unknown hash gives an empty list, the same answer as for a change without deps.
std::vector<ChangeHash> ChangeGraph::parents_of_hash(const ChangeHash& hash) const {
  auto n = node_for_hash(hash);
  return n ? parents(*n) : std::vector<ChangeHash>{};
}

namespace {

// The nodes a walk has seen: a short list while the walk is short (most stop at a cached clock
// within a few nodes), a flag per node of the graph once it is not. A thread keeps one from walk
// to walk, so a short walk allocates nothing.
class VisitedNodes {
 public:
  // Must run before a walk: it forgets the last walk's nodes and sets how many flags a long walk
  // will need. The nodes inserted afterwards must lie below num_nodes.
  void reset(std::size_t num_nodes) {
    num_nodes_ = num_nodes;
    list_.clear();
    // A long walk's flags are not held on to.
    if (flags_.capacity() > kKeepFlags) flags_ = {};
    flags_.clear();
  }
  // False when the node was seen already; marks it seen.
  bool insert(NodeIdx node) {
    // Filled flags_ are the sign that this walk has outgrown the list; from then on the list is
    // not consulted.
    if (!flags_.empty()) {
      if (flags_[node]) return false;
      flags_[node] = true;
      return true;
    }
    if (std::find(list_.begin(), list_.end(), node) != list_.end()) return false;
    if (list_.size() < kListed) {
      list_.push_back(node);
      return true;
    }
    // Reached by the 49th distinct node: the 48 listed ones are copied into flags, so none of them
    // is taken for new after the switch.
    flags_.assign(num_nodes_, false);
    for (NodeIdx n : list_) flags_[n] = true;
    flags_[node] = true;
    return true;
  }
  // Asks without marking, so a walk can leave a seen parent off its stack and still let insert
  // decide when a node is popped.
  bool contains(NodeIdx node) const {
    if (!flags_.empty()) return flags_[node];
    return std::find(list_.begin(), list_.end(), node) != list_.end();
  }

 private:
  // Bounds the linear search that each insert and lookup makes while the walk is short.
  static constexpr std::size_t kListed = 48;
  static constexpr std::size_t kKeepFlags = std::size_t{1} << 16;
  std::size_t num_nodes_ = 0;
  std::vector<NodeIdx> list_;
  std::vector<bool> flags_;
};

// A walk's lists, the thread's from one walk to the next; a long walk's stack is not kept.
struct WalkScratch {
  VisitedNodes visited;
  std::vector<NodeIdx> stack;
  // Apart from the walk's own lists, because cache_clock fills it while walk_clock is using the
  // other two.
  std::vector<std::uint32_t> met;  // cache_clock's actors met
};

// Each call on a thread returns the same object, so walks must not nest: an include callback that
// started another walk would wipe the outer one's stack and visited nodes.
WalkScratch& walk_scratch() {
  thread_local WalkScratch scratch;
  return scratch;
}

}  // namespace

// Reports actor and seq for the start nodes and what they build on, going back until a root or a
// cached clock. One actor may be reported many times, in no set order, so include has to keep the
// maximum. No start nodes means no reports.
template <class Include>
void ChangeGraph::walk_clock(std::span<const NodeIdx> start, Include&& include) const {
  WalkScratch& scratch = walk_scratch();
  VisitedNodes& visited = scratch.visited;
  std::vector<NodeIdx>& stack = scratch.stack;
  visited.reset(hashes_.size());
  stack.assign(start.begin(), start.end());
  while (!stack.empty()) {
    const NodeIdx node = stack.back();
    stack.pop_back();
    // Two children can both push a parent before it is popped, so the stack may hold a node twice;
    // the second is dropped here.
    if (!visited.insert(node)) continue;
    include(actors_[node], seq_[node]);
    // Only a node with no uncached run has a cached clock: the others skip the lookup.
    if (uncached_run_[node] == 0) {
      // A cached clock already covers the ancestors of its node, so the walk does not go on to the
      // parents.
      for (const ClockEntry& e : clock_cache_.at(node)) include(e.actor, e.seq);
      continue;
    }
    for (std::uint32_t e = parents_[node]; e != 0; e = edges_[e - 1].next) {
      const NodeIdx p = edges_[e - 1].target;
      if (!visited.contains(p)) stack.push_back(p);
    }
  }
  constexpr std::size_t kKeepStack = 4096;
  if (stack.capacity() > kKeepStack) stack = {};
}

// The cheap walk for a history without merges: with one parent per node no node can be met twice,
// so neither a stack nor a visited set is needed. Returns false at a node with several parents, by
// which time include has been called for the part walked.
template <class Include>
bool ChangeGraph::walk_chain(NodeIdx node, Include&& include) const {
  for (NodeIdx x = node;;) {
    include(actors_[x], seq_[x]);
    if (uncached_run_[x] == 0) {
      for (const ClockEntry& e : clock_cache_.at(x)) include(e.actor, e.seq);
      return true;
    }
    const std::uint32_t e = parents_[x];
    // A root: the chain is walked to its end without meeting a cached clock.
    if (e == 0) return true;
    if (edges_[e - 1].next != 0) return false;
    x = edges_[e - 1].target;
  }
}

// Works out the node's clock and keeps it if the budget allows. The node's run length must be in
// place and not zero, or the walk would look for the very clock being made.
void ChangeGraph::cache_clock(NodeIdx node) {
  // Grows with the graph, so a clock refused now may fit later. At 100 nodes the budget is 800
  // entries: with 790 held and a last clock of 12, the sum of 802 stops the work before it starts.
  const std::size_t budget = kEntriesPerNode * hashes_.size();
  // A clock as large as the last one would not fit: not even worked out.
  if (cached_entries_ + last_clock_size_ > budget) return;
  // Merged by max into a table over the actors that is zero between calls, with the actors
  // met listed, so the cost follows the nodes and entries met, not the table's size.
  if (clock_scratch_.size() < seq_index_.size()) clock_scratch_.resize(seq_index_.size(), 0);
  std::vector<std::uint32_t>& met = walk_scratch().met;
  met.clear();
  const auto merge = [&](std::uint32_t actor, std::uint32_t seq) {
    if (seq == 0) return;
    // Zero in the table means the actor is not met yet. That is why a seq of zero is turned away
    // first: it would list the same actor more than once.
    std::uint32_t& have = clock_scratch_[actor];
    if (have == 0) met.push_back(actor);
    have = std::max(have, seq);
  };
  // Merging by max takes an entry twice alike, so a chain that forks after all is walked anew.
  if (!walk_chain(node, merge)) walk_clock(std::span<const NodeIdx>(&node, 1), merge);
  std::sort(met.begin(), met.end());
  std::vector<ClockEntry> entries;
  entries.reserve(met.size());
  for (std::uint32_t a : met) {
    entries.push_back(ClockEntry{a, clock_scratch_[a]});
    // Puts the table back to zeros for the next call, touching only the actors met.
    clock_scratch_[a] = 0;
  }
  constexpr std::size_t kKeepMet = 4096;
  if (met.capacity() > kKeepMet) met = {};
  // Noted even when the clock turns out not to fit, so that the next call can decline without a
  // walk.
  last_clock_size_ = entries.size();
  if (cached_entries_ + entries.size() > budget) return;
  cached_entries_ += entries.size();
  // The entry and the zero run length belong together: the walks take a zero as proof that the
  // clock is there and fetch it without a test.
  clock_cache_[node] = std::move(entries);
  uncached_run_[node] = 0;
}

// Gives, per actor, the highest seq reached from the nodes, the nodes themselves included.
SeqClock ChangeGraph::clock_for_nodes(std::span<const NodeIdx> nodes) const {
  SeqClock clock(seq_index_.size());
  walk_clock(nodes, [&](std::uint32_t actor, std::uint32_t seq) { clock.include(actor, seq); });
  return clock;
}

// Hashes the graph does not hold are left out without an error, so a query that starts from heads
// goes by the known ones alone.
std::vector<NodeIdx> ChangeGraph::nodes_of(std::span<const ChangeHash> heads) const {
  std::vector<NodeIdx> nodes;
  for (const auto& h : heads)
    if (auto n = node_for_hash(h)) nodes.push_back(*n);
  return nodes;
}

// Turns seqs into op counters. If an actor is reached up to seq 3 and that change's max op is 40,
// its entry is 40; an actor not reached stays at zero.
Clock ChangeGraph::clock_for_heads(std::span<const ChangeHash> heads) const {
  const SeqClock seqs = clock_for_nodes(nodes_of(heads));
  std::vector<std::uint32_t> entries(seq_index_.size(), 0);
  for (std::size_t a = 0; a < seq_index_.size(); ++a) {
    const std::uint32_t s = seqs.get(a);
    if (s != 0 && s <= seq_index_[a].size()) entries[a] = max_ops_[seq_index_[a][s - 1]];
  }
  return Clock::from_entries(std::move(entries));
}

// Reads a clock entry s as covering the actor's seqs 1 to s. With five changes and an entry of 3,
// places 3 and 4 of the list are taken, which are seqs 4 and 5. Actors beyond the clock's size are
// taken whole.
std::vector<NodeIdx> ChangeGraph::nodes_after_clock(const SeqClock& clock) const {
  std::vector<NodeIdx> out;
  for (std::size_t a = 0; a < seq_index_.size(); ++a) {
    const std::size_t from = a < clock.size() ? clock.get(a) : 0;
    STRATA_CHECK(from <= seq_index_[a].size(), "a clock entry within its actor's changes");
    out.insert(out.end(), seq_index_[a].begin() + static_cast<std::ptrdiff_t>(from), seq_index_[a].end());
  }
  // The nodes were gathered actor by actor; in index order a change comes after its deps, so a
  // receiver can apply them as they come.
  std::sort(out.begin(), out.end());
  return out;
}

// Lists the changes not reached from the heads, deps first. With no known head that is the whole
// graph.
std::vector<ChangeHash> ChangeGraph::hashes_since(std::span<const ChangeHash> heads) const {
  std::vector<ChangeHash> out;
  for (NodeIdx n : nodes_after_clock(clock_for_nodes(nodes_of(heads)))) out.push_back(hashes_[n]);
  return out;
}

ChangeGraph::Metas ChangeGraph::changes_since(std::span<const ChangeHash> heads) const {
  Metas m;
  const auto nodes = nodes_after_clock(clock_for_nodes(nodes_of(heads)));
  m.metas = change_meta(nodes, m.num_deps);
  return m;
}

strata::expected<ChangeGraph::Metas, MissingDep> ChangeGraph::change_meta_by_hash(const ChangeHash& hash) const {
  return change_meta_by_hashes(std::span<const ChangeHash>(&hash, 1));
}

// All or nothing: the first unknown hash is returned as the error, where nodes_of would pass over
// it. The answers keep the order asked for, repeats included.
strata::expected<ChangeGraph::Metas, MissingDep> ChangeGraph::change_meta_by_hashes(
    std::span<const ChangeHash> hashes) const {
  std::vector<NodeIdx> nodes;
  for (const auto& h : hashes) {
    auto n = node_for_hash(h);
    if (!n) return strata::unexpected(MissingDep{h});
    nodes.push_back(*n);
  }
  Metas m;
  m.metas = change_meta(nodes, m.num_deps);
  return m;
}

// The pending batch is asked first, because a recent node has no entry in the column yet. The two
// tests below tell a node past the column's end from an entry that is null.
std::uint64_t ChangeGraph::num_ops(NodeIdx node) const {
  if (const auto p = pending_at(node)) return *pending_.num_ops[*p];
  auto v = num_ops_.get(node);
  STRATA_CHECK(v && *v, "every node has an op count");
  return **v;
}

std::int64_t ChangeGraph::timestamp(NodeIdx node) const {
  if (const auto p = pending_at(node)) return *pending_.timestamps[*p];
  auto v = timestamps_.get(node);
  STRATA_CHECK(v && *v, "every node has a timestamp");
  return **v;
}

// Here a null entry is a valid answer, a change without a message; only a missing entry fails the
// check.
std::optional<std::string> ChangeGraph::message(NodeIdx node) const {
  if (const auto p = pending_at(node)) return pending_.messages[*p];
  auto v = messages_.get(node);
  STRATA_CHECK(v.has_value(), "every node has a message entry");
  if (!*v) return std::nullopt;
  return std::string(**v);
}

// Offsets are not stored: a node's bytes begin where the lengths of the nodes before it add up to.
// If the flushed lengths total 20 and the pending ones are 3, 0 and 5, the third pending node's
// bytes start at 23 and run to 28.
std::vector<std::uint8_t> ChangeGraph::extra_bytes(NodeIdx node) const {
  std::uint64_t start = 0, len = 0;
  if (const auto p = pending_at(node)) {
    start = extra_bytes_meta_.acc_before(node);
    for (std::size_t i = 0; i < *p; ++i) start += pending_.extra_meta[i]->length();
    len = pending_.extra_meta[*p]->length();
  } else {
    auto v = extra_bytes_meta_.get(node);
    STRATA_CHECK(v && *v, "every node has an extra-bytes entry");
    start = extra_bytes_meta_.acc_before(node);
    len = (**v).length();
  }
  return {extra_bytes_raw_.begin() + static_cast<std::ptrdiff_t>(start),
          extra_bytes_raw_.begin() + static_cast<std::ptrdiff_t>(start + len)};
}

// Gathers what rebuilding the changes needs, with deps as node indexes. num_deps is added to and
// not reset, so the caller sets its starting value.
std::vector<op_set2::ChangeMeta> ChangeGraph::change_meta(std::span<const NodeIdx> nodes,
                                                          std::size_t& num_deps) const {
  std::vector<op_set2::ChangeMeta> out;
  out.reserve(nodes.size());
  for (NodeIdx n : nodes) {
    STRATA_CHECK(n < hashes_.size(), "node index within the graph");
    op_set2::ChangeMeta m;
    for (std::uint32_t e = parents_[n]; e != 0; e = edges_[e - 1].next) m.deps.push_back(edges_[e - 1].target);
    num_deps += m.deps.size();
    m.extra_bytes = extra_bytes(n);
    m.message = message(n);
    m.actor = actors_[n];
    m.seq = seq_[n];
    m.max_op = max_ops_[n];
    m.timestamp = timestamp(n);
    // A change's ops end at its max op: with max op 12 and 3 ops they are 10, 11 and 12, so the
    // start is 10. Without ops the start is one past max op.
    m.start_op = m.max_op + 1 - num_ops(n);
    m.slot = n;
    out.push_back(std::move(m));
  }
  return out;
}

// Binary search over the actor's changes, whose op ranges must rise with seq. For ranges 1-3, 4-9
// and 12-12, counter 8 lands on the second and is found; counter 10 lands there too, but lies past
// 9 and gives nothing.
std::optional<ChangeHash> ChangeGraph::hash_for_opid(std::uint32_t counter, std::uint32_t actor) const {
  if (actor >= seq_index_.size() || seq_index_[actor].empty()) return std::nullopt;
  const auto& nodes = seq_index_[actor];
  auto start_of = [&](NodeIdx n) { return std::uint64_t{max_ops_[n]} + 1 - num_ops(n); };
  std::size_t lo = 0, hi = nodes.size();
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (start_of(nodes[mid]) <= counter) lo = mid;
    else hi = mid;
  }
  // The search does not test the first change's start, so a counter below it ends up here as well;
  // both ends of the range have to be compared.
  const NodeIdx n = nodes[lo];
  if (start_of(n) <= counter && counter <= max_ops_[n]) return hashes_[n];
  return std::nullopt;
}

// Seqs count from one, so zero is refused along with those past the actor's last; the error
// carries the seq asked for.
strata::expected<ChangeHash, InvalidSeq> ChangeGraph::hash_for_actor_seq(std::size_t actor, std::uint64_t seq) const {
  if (actor >= seq_index_.size() || seq == 0 || seq > seq_index_[actor].size())
    return strata::unexpected(InvalidSeq{seq});
  return hashes_[seq_index_[actor][seq - 1]];
}

// One flag per node, set for the heads and all they build on. Cached clocks are no help here, as
// they give seqs per actor and not the nodes passed.
std::vector<bool> ChangeGraph::ancestry(std::span<const ChangeHash> heads) const {
  std::vector<bool> reached(hashes_.size(), false);
  std::vector<NodeIdx> stack = nodes_of(heads);
  while (!stack.empty()) {
    const NodeIdx n = stack.back();
    stack.pop_back();
    if (reached[n]) continue;
    reached[n] = true;
    for (std::uint32_t e = parents_[n]; e != 0; e = edges_[e - 1].next) stack.push_back(edges_[e - 1].target);
  }
  return reached;
}

// Finds the newest changes both sides have. If node 1 builds on 0, and nodes 2 and 3 each build on
// 1, then heads 2 and 3 share 0 and 1; 0 is covered by 1, so the answer is the hash of 1.
std::vector<ChangeHash> ChangeGraph::common_heads(std::span<const ChangeHash> a,
                                                 std::span<const ChangeHash> b) const {
  std::vector<bool> common = ancestry(a);
  const std::vector<bool> other = ancestry(b);
  for (NodeIdx n = 0; n < hashes_.size(); ++n) common[n] = common[n] && other[n];
  // A common change that a common change builds on is not a head of them.
  std::vector<bool> covered(hashes_.size(), false);
  // Only common nodes cover their parents. A common change whose children are all on one side
  // stays a head.
  for (NodeIdx n = 0; n < hashes_.size(); ++n) {
    if (!common[n]) continue;
    for (std::uint32_t e = parents_[n]; e != 0; e = edges_[e - 1].next) covered[edges_[e - 1].target] = true;
  }
  std::vector<ChangeHash> heads;
  for (NodeIdx n = 0; n < hashes_.size(); ++n) {
    if (common[n] && !covered[n]) heads.push_back(hashes_[n]);
  }
  // Sorted by hash, so the result does not depend on the order in which this graph received its
  // changes.
  std::sort(heads.begin(), heads.end());
  return heads;
}

// Copies the kept nodes into a new graph through from_rows, renumbering nodes and actors. The kept
// set must include the parents of its members and, per actor, an unbroken run of seqs from 1;
// otherwise a check fails.
ChangeGraph ChangeGraph::subgraph(const std::vector<bool>& keep, std::span<const std::uint32_t> actor_map,
                                  std::size_t num_actors) const {
  STRATA_CHECK(keep.size() == hashes_.size(), "one flag per node");
  std::vector<NodeIdx> kept;
  std::vector<std::uint32_t> place(hashes_.size(), 0);  // a kept node's index in the new graph
  std::size_t num_deps = 0;
  for (NodeIdx n = 0; n < hashes_.size(); ++n) {
    if (!keep[n]) continue;
    // Closes the gaps: keeping nodes 0, 2 and 3 gives them places 0, 1 and 2. The order stays, so
    // parents still come first.
    place[n] = static_cast<std::uint32_t>(kept.size());
    kept.push_back(n);
    for (std::uint32_t e = parents_[n]; e != 0; e = edges_[e - 1].next) ++num_deps;
  }
  // These three live outside the lambda because the row only refers to them: they must last until
  // from_rows has read the row, and are refilled for the next one.
  std::optional<std::string> message;
  std::vector<std::uint8_t> extra;
  std::vector<std::uint64_t> deps;
  const RowAt row_at = [&](std::size_t i, std::span<const ChangeHash>, Row& row) {
    const NodeIdx n = kept[i];
    message = this->message(n);
    extra = extra_bytes(n);
    deps.clear();
    for (std::uint32_t e = parents_[n]; e != 0; e = edges_[e - 1].next) {
      STRATA_CHECK(keep[edges_[e - 1].target], "a kept change depends on one left out");
      deps.push_back(place[edges_[e - 1].target]);
    }
    row.hash = hashes_[n];
    row.actor = actor_map[actors_[n]];
    row.seq = seq_[n];
    row.max_op = max_ops_[n];
    row.num_ops = num_ops(n);
    row.timestamp = timestamp(n);
    row.message = message ? std::optional<std::string_view>(*message) : std::nullopt;
    row.extra_bytes = extra;
    row.deps = deps;
    return true;
  };
  auto graph = from_rows(kept.size(), row_at, num_deps, num_actors);
  // The rows are never refused here, so only the index turning down the hashes could leave this
  // empty.
  STRATA_CHECK(graph.has_value(), "the kept changes build a graph");
  return std::move(*graph);
}

// Takes out of the set the changes the heads reach, the heads included. Hashes the graph does not
// hold stay in the set.
void ChangeGraph::remove_ancestors(std::set<ChangeHash>& hashes, std::span<const ChangeHash> heads) const {
  // Only the set's own nodes are looked for: the walk stops once it has met them all, and a set
  // met whole is cleared at once rather than node by node.
  std::vector<bool> wanted(hashes_.size(), false);
  std::size_t left = 0;
  for (const ChangeHash& h : hashes) {
    if (auto n = node_for_hash(h)) {
      wanted[*n] = true;
      ++left;
    }
  }
  // None of the set's hashes is in the graph, so no walk could remove anything.
  if (left == 0) return;
  std::vector<NodeIdx> stack = nodes_of(heads);
  std::vector<bool> visited(hashes_.size(), false);
  std::vector<NodeIdx> met;
  while (!stack.empty() && left > 0) {
    const NodeIdx n = stack.back();
    stack.pop_back();
    if (visited[n]) continue;
    visited[n] = true;
    if (wanted[n]) {
      met.push_back(n);
      --left;
    }
    for (std::uint32_t e = parents_[n]; e != 0; e = edges_[e - 1].next) stack.push_back(edges_[e - 1].target);
  }
  // The nodes met are distinct members of the set, so equal sizes mean the whole set was reached.
  if (met.size() == hashes.size()) {
    hashes.clear();
    return;
  }
  for (NodeIdx n : met) hashes.erase(hashes_[n]);
}

// Opens an empty slot at index and raises the actors from there on by one: inserting at 1 among
// three turns 1 and 2 into 2 and 3. The node column, the cached clocks and the per-actor lists all
// use this numbering and must shift together.
void ChangeGraph::insert_actor(std::size_t index) {
  STRATA_CHECK(index <= seq_index_.size(), "an actor index within the table or just past it");
  // Past the last actor nothing is renumbered, so the cost does not grow with the history.
  if (index == seq_index_.size()) {
    seq_index_.emplace_back();
    return;
  }
  for (auto& a : actors_)
    if (a >= index) ++a;
  for (auto& [node, clock] : clock_cache_)
    for (ClockEntry& e : clock)
      if (e.actor >= index) ++e.actor;
  seq_index_.insert(seq_index_.begin() + static_cast<std::ptrdiff_t>(index), std::vector<NodeIdx>{});
}

// The reverse of insert_actor, for an actor without changes; actors_with_changes_ needs no update
// for that reason.
void ChangeGraph::remove_actor(std::size_t index) {
  // The newest actor: nothing above it to lower, and without changes no node or cached clock
  // names it.
  if (index + 1 == seq_index_.size()) {
    STRATA_CHECK(seq_index_.back().empty(), "only an actor without changes is removed");
    seq_index_.pop_back();
    return;
  }
  for (auto& a : actors_)
    if (a > index) --a;
  if (index < seq_index_.size()) {
    STRATA_CHECK(seq_index_[index].empty(), "only an actor without changes is removed");
    seq_index_.erase(seq_index_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  for (auto& [node, clock] : clock_cache_) {
    for (ClockEntry& e : clock) {
      // A clock entry is made only for an actor some node names, so one for this actor would mean
      // that it has changes.
      STRATA_CHECK(e.actor != index, "only an actor without changes is removed");
      if (e.actor > index) --e.actor;
    }
  }
}

namespace {

// Joins the items with commas in square brackets; no items give "[]". show turns one item into
// text.
template <class T, class Show>
std::string list_form(const T& items, Show&& show) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    out += (first ? "" : ", ") + show(item);
    first = false;
  }
  return out + "]";
}

std::string seq_clock_form(const SeqClock& c) {
  std::string out = "SeqClock([";
  for (std::size_t i = 0; i < c.size(); ++i) out += (i ? ", " : "") + std::to_string(c.get(i));
  return out + "])";
}

// Escapes quotes and backslashes only; other characters, line breaks among them, go through as
// they are.
std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

// Writes the graph as one line of text. Values that may be pending are read through the accessors,
// so the text is the same before and after a flush.
std::string ChangeGraph::debug() const {
  auto num = [](auto v) { return std::to_string(v); };
  auto edge_idx = [](std::uint32_t e) { return e == 0 ? std::string("None") : "Some(" + std::to_string(e) + ")"; };
  std::vector<NodeIdx> nodes(hashes_.size());
  for (NodeIdx n = 0; n < nodes.size(); ++n) nodes[n] = n;

  std::string out = "ChangeGraph { edges: ";
  out += list_form(edges_, [&](const Edge& e) {
    return "Edge { target: " + num(e.target) + ", next: " + edge_idx(e.next) + " }";
  });
  out += ", hashes: " + list_form(hashes_, [](const ChangeHash& h) { return h.debug(); });
  out += ", actors: " + list_form(actors_, num);
  out += ", parents: " + list_form(parents_, edge_idx);
  out += ", seq: " + list_form(seq_, num);
  out += ", max_ops: " + list_form(max_ops_, num);
  out += ", num_ops: " + list_form(nodes, [&](NodeIdx n) { return num(num_ops(n)); });
  out += ", timestamps: " + list_form(nodes, [&](NodeIdx n) { return num(timestamp(n)); });
  out += ", messages: " + list_form(nodes, [&](NodeIdx n) {
    auto m = message(n);
    return m ? "Some(" + debug_quoted(*m) + ")" : std::string("None");
  });
  out += ", extra_bytes_meta: " + list_form(nodes, [&](NodeIdx n) {
    return "ValueMeta(" + num((extra_bytes(n).size() << 4) | 7) + ")";
  });
  out += ", extra_bytes_raw: " + list_form(extra_bytes_raw_, [&](std::uint8_t b) { return num(b); });
  // Makes the list form look like a set: substr(1) drops the opening bracket in favour of the
  // brace, and the next line overwrites the closing one. The maps below do the same.
  out += ", heads: {" + list_form(heads_, [](const ChangeHash& h) { return h.debug(); }).substr(1);
  out.back() = '}';
  out += ", nodes_by_hash: {" +
         list_form(nodes, [&](NodeIdx n) { return hashes_[n].debug() + ": " + num(n); }).substr(1);
  out.back() = '}';
  // Sorted, so that the text does not follow the cache's own iteration order.
  std::vector<NodeIdx> cached;
  for (const auto& [n, clock] : clock_cache_) cached.push_back(n);
  std::sort(cached.begin(), cached.end());
  out += ", clock_cache: {" + list_form(cached, [&](NodeIdx n) {
           // Spread out to one entry per actor, so actors missing from the sparse cached clock are
           // shown too.
           SeqClock dense(seq_index_.size());
           for (const ClockEntry& e : clock_cache_.at(n)) dense.include(e.actor, e.seq);
           return num(n) + ": " + seq_clock_form(dense);
         }).substr(1);
  out.back() = '}';
  out += ", seq_index: " + list_form(seq_index_, [&](const std::vector<NodeIdx>& l) { return list_form(l, num); });
  return out + " }";
}

}  // namespace plait
