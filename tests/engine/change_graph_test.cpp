/*
 * Checks a graph of changes that is grown by add_change or built in one go by from_changes, and
 * expects both routes to agree. A test makes a short history with easily computed op numbers,
 * feeds it in, and compares clocks, heads, hashes or metadata with values worked out by hand or by
 * a slow model. add_change gives back an empty optional on success, which is why success reads as
 * ASSERT_FALSE. Nodes are numbered in the order they are added, so a change's place in the history
 * is also its node number.
 */
#include "plait/engine/change_graph.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using change::Change;
using test::actor_n;
using test::make_change;

// Linear history of one actor (index 0), each change with two ops.
std::vector<Change> linear(std::size_t n) {
  std::vector<Change> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<ChangeHash> deps;
    if (i) deps.push_back(out.back().hash());
    // Change i holds ops 2i+1 and 2i+2 with seq i+1, so change 20 has seq 21 and ends at op 42.
    out.push_back(make_change(actor_n(1), i + 1, 2 * i + 1, deps, 2));
  }
  return out;
}

TEST(ChangeGraph, CachesTheClocksOfEvery16thNode) {
  ChangeGraph g(1);
  const auto changes = linear(40);
  for (const auto& c : changes) ASSERT_FALSE(g.add_change(c, 0));
  std::vector<NodeIdx> cached;
  for (NodeIdx n = 0; n < 40; ++n)
    if (g.has_cached_clock(n)) cached.push_back(n);
  // Counting from node 0, the sixteenth and thirty-second nodes of the chain are 15 and 31; the
  // next would be 47, past the last node, 39.
  EXPECT_EQ(cached, (std::vector<NodeIdx>{15, 31}));
  EXPECT_EQ(g.heads_vec(), std::vector<ChangeHash>{changes.back().hash()});
  const ChangeHash h20 = changes[20].hash();
  EXPECT_EQ(g.clock_for_heads(std::span(&h20, 1)), Clock::from_entries({42}));
  EXPECT_EQ(g.hashes_since(std::span(&h20, 1)).size(), 19u);

  auto built = ChangeGraph::from_changes(changes, std::vector<std::uint32_t>(40, 0), 39, 1);
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->has_cached_clock(15));
  EXPECT_TRUE(built->has_cached_clock(31));
  EXPECT_EQ(built->heads(), g.heads());
  EXPECT_EQ(built->hashes_since({}), g.hashes_since({}));
}

// A node's metadata waits outside the columns for a while after it is added: it must read the
// same there as once it is in them, and as in a graph built at once.
TEST(ChangeGraph, NodeMetadataReadsTheSameBeforeAndAfterItEntersTheColumns) {
  constexpr std::size_t n = 150;
  std::vector<Change> changes;
  std::uint64_t start = 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Op counts cycle through 0, 1 and 2, so empty changes are covered too; start moves on by the
    // real count, and an empty change shares its start op with the one after it.
    std::vector<storage::AuthoredOp> ops(i % 3);
    for (std::size_t k = 0; k < ops.size(); ++k) {
      ops[k].key = "k" + std::to_string(k);
      ops[k].action = 1;
      ops[k].val = ScalarValue::int_(1);
    }
    storage::ChangeMeta meta;
    meta.actor = actor_n(1);
    meta.seq = i + 1;
    meta.start_op = start;
    // Timestamps run from -500 upwards in growing steps and turn positive at i = 23 (529 - 500 =
    // 29), so both signs and uneven differences are stored.
    meta.timestamp = static_cast<std::int64_t>(i * i) - 500;
    if (i % 4 == 1) meta.message = "message " + std::to_string(i);
    if (i % 5 == 2) meta.extra_bytes = std::vector<std::uint8_t>(i % 7 + 1, static_cast<std::uint8_t>(i));
    if (i) meta.dependencies = {changes.back().hash()};
    changes.push_back(Change::from_verified(*storage::encode_change_chunk(meta, ops)));
    start += ops.size();
  }
  auto check = [&](const ChangeGraph& g, NodeIdx node) {
    const Change& c = changes[node];
    EXPECT_EQ(g.num_ops(node), c.len());
    EXPECT_EQ(g.timestamp(node), c.timestamp());
    EXPECT_EQ(g.message(node), c.message());
    EXPECT_EQ(g.extra_bytes(node), std::vector<std::uint8_t>(c.extra_bytes().begin(), c.extra_bytes().end()));
  };
  ChangeGraph g(1);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_FALSE(g.add_change(changes[i], 0));
    for (NodeIdx node : {NodeIdx(0), static_cast<NodeIdx>(i / 2), static_cast<NodeIdx>(i)}) check(g, node);
  }
  for (NodeIdx node = 0; node < n; ++node) check(g, node);
  auto built = ChangeGraph::from_changes(changes, std::vector<std::uint32_t>(n, 0), n - 1, 1);
  ASSERT_TRUE(built);
  EXPECT_EQ(g.debug(), built->debug());
  std::size_t deps_added = 0, deps_built = 0;
  std::vector<NodeIdx> all(n);
  for (NodeIdx node = 0; node < n; ++node) all[node] = node;
  EXPECT_EQ(g.change_meta(all, deps_added), built->change_meta(all, deps_built));
}

// One change by each of many writers, every writer new to the graph and slotted in among the
// others. The clock cache keeps a few entries per change, whether each change builds on the
// last (so its clock names every writer before it) or none does; the clocks stay right.
TEST(ChangeGraph, ClockCacheGrowsWithTheChangesNotWithTheWriters) {
  constexpr std::size_t n = 3000;
  for (const bool chain : {true, false}) {
    SCOPED_TRACE(chain ? "a chain" : "side by side");
    ChangeGraph g(0);
    std::vector<Change> changes;
    std::vector<std::size_t> index;  // the actor index of each change's writer
    for (std::size_t i = 0; i < n; ++i) {
      // Scatters the insert positions over 0 to i. The first three writers get at = 0, 1 and 1, so
      // index goes from {0} to {0, 1} to {0, 2, 1}.
      const std::size_t at = (i * 7919) % (i + 1);
      g.insert_actor(at);
      // Mirrors the renumbering that insert_actor does in the graph: writers at or beyond the new
      // position move up by one. Without it the expected clock below would credit the wrong
      // writers.
      for (auto& x : index)
        if (x >= at) ++x;
      index.push_back(at);
      std::vector<ChangeHash> deps;
      if (chain && i > 0) deps.push_back(changes.back().hash());
      std::vector<std::uint8_t> id{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 1};
      changes.push_back(make_change(ActorId(id), 1, i + 1, deps));
      ASSERT_FALSE(g.add_change(changes.back(), at));
    }
    // In a chain, one full clock every 16 nodes would be about 187 clocks averaging some 1500
    // entries, far over this bound of 24000.
    EXPECT_LE(g.cached_clock_entries(), 8 * n);
    const ChangeHash last = changes.back().hash();
    std::vector<std::uint32_t> want(n, 0);
    // Each change has one op, numbered i + 1. The last change of a chain has seen every writer;
    // side by side it has seen just itself, so the loop fills a single entry.
    for (std::size_t i = chain ? 0 : n - 1; i < n; ++i) want[index[i]] = static_cast<std::uint32_t>(i + 1);
    EXPECT_EQ(g.clock_for_heads(std::span(&last, 1)), Clock::from_entries(want));
    const ChangeHash mid = changes[n / 2].hash();
    // mid is change 1500. In a chain its 1500 ancestors and itself drop out, leaving 1499; without
    // deps it hides only itself, leaving 2999.
    EXPECT_EQ(g.hashes_since(std::span(&mid, 1)).size(), chain ? n - n / 2 - 1 : n - 1);
  }
}

// Clocks against a naive walk over every ancestor, on random histories: several writers, merges,
// roots, and changes that skip their writer's previous one. Built change by change and at once,
// every node's clock and the clock of pairs of nodes must match; while the cache's budget holds,
// no path back from a node runs more than 16 nodes without a cached clock.
TEST(ChangeGraph, ClocksMatchANaiveWalkOnRandomHistories) {
  struct Shape {
    const char* what;
    std::size_t writers, nodes;
    bool at_once;  // two writers each writing after both latest, every round
  } shapes[] = {
      {"two writers at once", 2, 400, true},
      {"three writers, random deps", 3, 500, false},
      {"eight writers, random deps", 8, 700, false},
      {"300 writers: the cache's budget binds", 300, 1200, false},
  };
  for (const Shape& shape : shapes) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(shape.what) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      std::vector<Change> changes;
      std::vector<std::uint32_t> actors;
      std::vector<std::vector<std::size_t>> deps_of;
      std::vector<std::uint64_t> seqs(shape.writers, 0);
      std::size_t num_deps = 0;
      for (std::size_t i = 0; i < shape.nodes; ++i) {
        const auto w = static_cast<std::uint32_t>(shape.at_once ? i % 2 : rng() % shape.writers);
        std::vector<std::size_t> deps;
        if (shape.at_once) {
          // Both writers of a round build on the two changes of the round before: i = 4 and i = 5
          // both get deps {2, 3}. The first two changes are roots.
          if (i >= 2) deps = {i - 2 - i % 2, i - 1 - i % 2};
        } else {
          // Mostly recent changes (long histories), now and then any, now and then none.
          const std::size_t count = i == 0 || rng() % 25 == 0 ? 0 : 1 + rng() % 3;
          for (std::size_t k = 0; k < count; ++k) {
            // i is at least 1 here, because change 0 gets a count of 0, so the remainders are
            // defined. With i = 10 a back of 5 gives d = 4.
            const std::size_t back = rng() % 4 == 0 ? rng() % i : rng() % std::min<std::size_t>(i, 6);
            const std::size_t d = i - 1 - back;
            if (std::find(deps.begin(), deps.end(), d) == deps.end()) deps.push_back(d);
          }
        }
        std::vector<ChangeHash> hashes;
        for (std::size_t d : deps) hashes.push_back(changes[d].hash());
        const std::vector<std::uint8_t> id{static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8), 7};
        // The seq follows the writer's own count even when the deps leave out its previous change.
        // With one op per change, node i ends at op i + 1.
        changes.push_back(make_change(ActorId(id), ++seqs[w], i + 1, hashes));
        actors.push_back(w);
        deps_of.push_back(deps);
        num_deps += deps.size();
      }
      ChangeGraph g(shape.writers);
      for (std::size_t i = 0; i < shape.nodes; ++i) ASSERT_FALSE(g.add_change(changes[i], actors[i]));
      auto built = ChangeGraph::from_changes(changes, actors, num_deps, shape.writers);
      ASSERT_TRUE(built);
      EXPECT_EQ(g.debug(), built->debug());

      // The naive clock: per writer the newest seq among the ancestors, as its max op.
      std::vector<std::vector<bool>> ancestors(shape.nodes, std::vector<bool>(shape.nodes, false));
      // Deps point to lower indexes, so row d is complete when row i copies it, and no ancestor of
      // d lies above d, which lets the inner loop stop there.
      for (std::size_t i = 0; i < shape.nodes; ++i) {
        ancestors[i][i] = true;
        for (std::size_t d : deps_of[i])
          for (std::size_t k = 0; k <= d; ++k)
            if (ancestors[d][k]) ancestors[i][k] = true;
      }
      const auto naive = [&](std::initializer_list<std::size_t> heads) {
        std::vector<std::uint32_t> want(shape.writers, 0);
        for (std::size_t k = 0; k < shape.nodes; ++k) {
          bool in = false;
          for (std::size_t h : heads) in = in || ancestors[h][k];
          if (in) want[actors[k]] = std::max(want[actors[k]], static_cast<std::uint32_t>(k + 1));
        }
        return Clock::from_entries(want);
      };
      for (std::size_t i = 0; i < shape.nodes; ++i) {
        const std::size_t j = rng() % shape.nodes;
        const ChangeHash one = changes[i].hash();
        const std::vector<ChangeHash> two{changes[i].hash(), changes[j].hash()};
        ASSERT_EQ(g.clock_for_heads(std::span(&one, 1)), naive({i})) << i;
        ASSERT_EQ(built->clock_for_heads(two), naive({i, j})) << i << " " << j;
      }

      // With 300 writers the budget may leave longer stretches uncached, so the bound on runs is
      // checked for the smaller shapes alone.
      if (shape.writers > 8) continue;
      // run[i] is the longest path back from i through nodes without a cached clock, i included,
      // and 0 for a cached node. Deps come earlier, so run[d] is final: uncached deps with runs 3
      // and 5 give 6.
      std::vector<std::size_t> run(shape.nodes, 0);
      for (std::size_t i = 0; i < shape.nodes; ++i) {
        if (g.has_cached_clock(static_cast<NodeIdx>(i))) continue;
        run[i] = 1;
        for (std::size_t d : deps_of[i]) run[i] = std::max(run[i], run[d] + 1);
        EXPECT_LE(run[i], 16u) << i;
      }
    }
  }
}

TEST(ChangeGraph, AddingIsIdempotentAndAllOrNothing) {
  ChangeGraph g(2);
  const Change p = make_change(actor_n(1), 1, 1, {});
  ASSERT_FALSE(g.add_change(p, 0));
  const Change stranger = make_change(actor_n(9), 1, 1, {});
  // One dep is known and one is not, so the add has to fail and still leave no trace: length,
  // heads and the actor's seq count stay as they were.
  const Change c = make_change(actor_n(2), 1, 2, {p.hash(), stranger.hash()});
  auto missing = g.add_change(c, 1);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, MissingDep{stranger.hash()});
  EXPECT_EQ(missing->message(), "attempted to derive a clock for a change with dependencies we don't have");
  EXPECT_EQ(g.len(), 1u);
  EXPECT_EQ(g.heads_vec(), std::vector<ChangeHash>{p.hash()});
  EXPECT_EQ(g.seq_count(1), 0u);
  // A known change is accepted again without its deps being looked at.
  EXPECT_EQ(g.add_change(p, 0), std::nullopt);
  EXPECT_EQ(g.len(), 1u);
}

// The newest nodes enter the hash index some at a time: every node must be found by its hash,
// and every known change accepted again without a trace, before, at and after each batch.
TEST(ChangeGraph, FindsEveryNodeByItsHashWhileTheNewestWaitToBeIndexed) {
  constexpr std::size_t n = 40;
  std::vector<Change> changes;
  std::vector<std::uint32_t> actors;
  for (std::size_t i = 0; i < n; ++i) {
    // Two actors taking turns, each change after both actors' latest.
    const std::uint32_t a = i % 2;
    std::vector<ChangeHash> deps;
    if (i >= 1) deps.push_back(changes[i - 1].hash());
    if (i >= 2) deps.push_back(changes[i - 2].hash());
    changes.push_back(make_change(actor_n(a + 1), i / 2 + 1, i + 1, deps));
    actors.push_back(a);
  }
  const Change absent = make_change(actor_n(7), 1, 1, {});
  const auto check = [&](const ChangeGraph& g, std::size_t len) {
    ASSERT_EQ(g.len(), len);
    for (std::size_t k = 0; k < len; ++k) EXPECT_EQ(g.node_for_hash(changes[k].hash()), NodeIdx(k)) << k;
    for (std::size_t k = len; k < n; ++k) EXPECT_FALSE(g.has_change(changes[k].hash())) << k;
    EXPECT_FALSE(g.has_change(absent.hash()));
  };
  ChangeGraph g(2);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(g.add_change(changes[i], actors[i]));
    check(g, i + 1);
    for (std::size_t k : {std::size_t{0}, i / 2, i}) EXPECT_EQ(g.add_change(changes[k], actors[k]), std::nullopt);
    EXPECT_EQ(g.len(), i + 1);
  }
  // The first 20 changes have 1 + 18 * 2 = 37 deps: none, then one, then two each. Adding the rest
  // checks that the index goes on correctly from a bulk build.
  auto built = ChangeGraph::from_changes(std::span(changes).first(20), std::span(actors).first(20), 37, 2);
  ASSERT_TRUE(built);
  for (std::size_t i = 20; i < n; ++i) ASSERT_FALSE(built->add_change(changes[i], actors[i]));
  check(*built, n);
}

TEST(ChangeGraph, ReadyNeedsDepsAndTheActorsNextSeq) {
  ChangeGraph g(1);
  const Change a1 = make_change(actor_n(1), 1, 1, {});
  EXPECT_TRUE(g.ready(a1, 0));
  EXPECT_TRUE(g.ready(a1, std::nullopt));
  ASSERT_FALSE(g.add_change(a1, 0));
  // After a1 the next seq of actor index 0 is 2, and an unknown actor's is 1. The missing dep case
  // has a valid seq, so its dep alone decides.
  struct Case {
    const char* what;
    Change change;
    std::optional<std::size_t> actor;
    bool ready;
  } cases[] = {
      {"next seq", make_change(actor_n(1), 2, 2, {a1.hash()}), 0, true},
      {"seq gap", make_change(actor_n(1), 3, 2, {a1.hash()}), 0, false},
      {"seq reused", make_change(actor_n(1), 1, 2, {a1.hash()}), 0, false},
      {"seq 2 of an unknown actor", make_change(actor_n(2), 2, 2, {a1.hash()}), std::nullopt, false},
      {"missing dep", make_change(actor_n(2), 1, 2, {make_change(actor_n(3), 1, 1, {}).hash()}), std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(g.ready(c.change, c.actor), c.ready) << c.what;
}

TEST(ChangeGraph, ConcurrentChangesAndTheirMerge) {
  ChangeGraph g(2);
  const Change p = make_change(actor_n(1), 1, 1, {});
  const Change a = make_change(actor_n(1), 2, 2, {p.hash()});
  const Change b = make_change(actor_n(2), 1, 2, {p.hash()});
  for (auto [c, actor] : {std::pair{&p, 0}, {&a, 0}, {&b, 1}}) ASSERT_FALSE(g.add_change(*c, actor));
  // Heads come back in hash order, not in the order added, hence the min and max.
  EXPECT_EQ(g.heads_vec(), (std::vector<ChangeHash>{std::min(a.hash(), b.hash()), std::max(a.hash(), b.hash())}));
  const ChangeHash ah = a.hash();
  EXPECT_EQ(g.hashes_since(std::span(&ah, 1)), std::vector<ChangeHash>{b.hash()});
  EXPECT_EQ(g.clock_for_heads(std::span(&ah, 1)), Clock::from_entries({2, 0}));
  EXPECT_EQ(g.clock_for_heads({}), Clock::from_entries({0, 0}));
  const ChangeHash unknown = make_change(actor_n(7), 1, 1, {}).hash();
  EXPECT_EQ(g.clock_for_heads(std::span(&unknown, 1)), Clock::from_entries({0, 0}));
  // An unknown head hides nothing, so the whole graph comes back in the order it was added.
  EXPECT_EQ(g.hashes_since(std::span(&unknown, 1)), (std::vector<ChangeHash>{p.hash(), a.hash(), b.hash()}));

  // The deps are given as b, a, which are nodes 2 and 1; parents_of_hash and the deps in the
  // metadata must keep that order.
  const Change c = make_change(actor_n(2), 2, 3, {b.hash(), a.hash()});
  ASSERT_FALSE(g.add_change(c, 1));
  EXPECT_EQ(g.heads_vec(), std::vector<ChangeHash>{c.hash()});
  EXPECT_EQ(g.parents_of_hash(c.hash()), (std::vector<ChangeHash>{b.hash(), a.hash()}));

  std::set<ChangeHash> all{p.hash(), a.hash(), b.hash(), c.hash()};
  const ChangeHash bh = b.hash();
  // A head counts as its own ancestor: p and b go, while a, concurrent with b, and c, which comes
  // after it, stay.
  g.remove_ancestors(all, std::span(&bh, 1));
  EXPECT_EQ(all, (std::set<ChangeHash>{a.hash(), c.hash()}));
  // Every held hash an ancestor of the heads: none stays; a hash the graph lacks always stays.
  const ChangeHash ch = c.hash();
  std::set<ChangeHash> whole{p.hash(), a.hash(), b.hash(), c.hash()};
  g.remove_ancestors(whole, std::span(&ch, 1));
  EXPECT_TRUE(whole.empty());
  std::set<ChangeHash> with_unknown{p.hash(), a.hash(), unknown};
  g.remove_ancestors(with_unknown, std::span(&ch, 1));
  EXPECT_EQ(with_unknown, std::set<ChangeHash>{unknown});

  // Results follow the order asked for, so metas[0] is c. num_deps is the total over the request:
  // two from c and none from p.
  auto metas = g.change_meta_by_hashes(std::vector<ChangeHash>{c.hash(), p.hash()});
  ASSERT_TRUE(metas);
  EXPECT_EQ(metas->num_deps, 2u);
  EXPECT_EQ(metas->metas[0].deps, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(metas->metas[0].slot, 3u);
  EXPECT_EQ(metas->metas[0].start_op, 3u);
  EXPECT_EQ(g.change_meta_by_hash(unknown).error(), MissingDep{unknown});
}

TEST(ChangeGraph, ManyDepsKeepTheirOrder) {
  // One change depending on 300 concurrent ones: the parent list is linked in dep order.
  ChangeGraph g(1);
  std::vector<Change> roots;
  std::vector<ChangeHash> deps;
  for (std::uint8_t i = 0; i < 150; ++i) {
    g.insert_actor(g.num_actors());
    roots.push_back(make_change(actor_n(i), 1, 1, {}));
    ASSERT_FALSE(g.add_change(roots.back(), i));
  }
  for (const auto& r : roots) deps.push_back(r.hash());
  // Reversed, the deps run from node 149 down to 0, so a parent list rebuilt in node order would
  // not match.
  std::reverse(deps.begin(), deps.end());
  const Change top = make_change(actor_n(0), 2, 2, deps);
  ASSERT_FALSE(g.add_change(top, 0));
  EXPECT_EQ(g.parents_of_hash(top.hash()), deps);
  EXPECT_EQ(g.edges().size(), 150u);
}

TEST(ChangeGraph, FindsTheChangeOfAnOpAndOfASeq) {
  ChangeGraph g(1);
  const auto changes = linear(5);  // ops 1-2, 3-4, ..., 9-10
  for (const auto& c : changes) ASSERT_FALSE(g.add_change(c, 0));
  // The sixth change has no ops: op 11 is its start op but belongs to no change, while seq 6
  // exists.
  ASSERT_FALSE(g.add_change(make_change(actor_n(1), 6, 11, {changes.back().hash()}, 0), 0));
  EXPECT_EQ(g.hash_for_opid(5, 0), changes[2].hash());
  EXPECT_EQ(g.hash_for_opid(6, 0), changes[2].hash());
  EXPECT_EQ(g.hash_for_opid(1, 0), changes[0].hash());
  EXPECT_EQ(g.hash_for_opid(11, 0), std::nullopt);
  EXPECT_EQ(g.hash_for_opid(0, 0), std::nullopt);
  EXPECT_EQ(g.hash_for_opid(1, 3), std::nullopt);
  EXPECT_EQ(*g.hash_for_actor_seq(0, 2), changes[1].hash());
  // Seqs count from 1, so 0 is out of range, as is 7 after six changes; actor 1 has none at all.
  for (auto [actor, seq] : {std::pair<std::size_t, std::uint64_t>{0, 0}, {0, 7}, {1, 1}})
    EXPECT_EQ(g.hash_for_actor_seq(actor, seq).error().message(), "seq " + std::to_string(seq) + " is out of bounds");
}

TEST(ChangeGraph, ActorsInsertedAndRemovedRenumberNodesAndClocks) {
  ChangeGraph g(1);
  // Sixteen changes make the head node 15, the first with a cached clock, so renumbering has to
  // reach the cache too.
  const auto changes = linear(16);
  for (const auto& c : changes) ASSERT_FALSE(g.add_change(c, 0));
  const ChangeHash head = changes.back().hash();
  // Inserting at 0 pushes the one writer to index 1, and its max op, 16 * 2 = 32, moves to the
  // second entry of the clock. Removing the empty slot undoes both.
  g.insert_actor(0);
  EXPECT_EQ(g.actor(3), 1u);
  EXPECT_EQ(g.clock_for_heads(std::span(&head, 1)), Clock::from_entries({0, 32}));
  EXPECT_EQ(g.seq_count(1), 16u);
  g.remove_actor(0);
  EXPECT_EQ(g.actor(3), 0u);
  EXPECT_EQ(g.clock_for_heads(std::span(&head, 1)), Clock::from_entries({32}));
}

TEST(ChangeGraph, FromChangesNeedsDepsFirst) {
  const Change p = make_change(actor_n(1), 1, 1, {});
  const Change c = make_change(actor_n(1), 2, 2, {p.hash()}, 1, "note");
  // c comes before its dep p, so the build fails with p's hash although p is in the same list.
  auto bad = ChangeGraph::from_changes(std::vector<Change>{c, p}, std::vector<std::uint32_t>{0, 0}, 1, 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), MissingDep{p.hash()});
  auto good = ChangeGraph::from_changes(std::vector<Change>{p, c}, std::vector<std::uint32_t>{0, 0}, 1, 1);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->message(1), std::optional<std::string>("note"));
  EXPECT_EQ(good->message(0), std::nullopt);
  EXPECT_EQ(good->num_ops(1), 1u);
}

}  // namespace
}  // namespace plait
