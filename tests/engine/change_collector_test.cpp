/*
 * Checks that changes rebuilt from an op set come out as the very chunks that were committed, and
 * that bad metadata or ops give an error instead. Metadata comes from the change graph, from
 * document rows or from bundle rows, and sets up a ChangeCollector. Ops are then routed into it,
 * by visit_all over a whole op set or by route_op one at a time, and a finishing call takes the
 * collector by move and returns the changes. The order matters, since the finishing call consumes
 * the collector. Several tests share edited_history and rely on its exact op numbers and commit
 * order.
 */
#include "plait/engine/op_set2/change/collector.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/engine/change_history.h"
#include "tests/engine/test_bytes.h"

namespace plait::op_set2 {
namespace {

using S = plait::ScalarValue;
using test::History;

// Spans have no equality operator, so their bytes go into vectors that EXPECT_EQ can compare and
// print.
std::vector<std::uint8_t> copy(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Three actors editing a map, a counter, a list and a text, partly concurrently, with
// overwrites, deletes of map keys and list elements, increments, and one change of 40 ops.
History edited_history() {
  History h(3);
  h.begin(0);
  // An object is named by the id of the op that made it, so the result of put serves as the list's
  // id. The three puts here take ops 1 to 3, so a change that depends on this one alone starts at
  // 4.
  const ObjId list{h.put(ObjId::root(), "list", {}, ObjType::List)};
  h.put(ObjId::root(), "n", S::counter(1));
  h.put(ObjId::root(), "a", S::str("first"));
  h.commit("one");
  // Taken before either concurrent change is begun, so that both depend on the first change alone
  // and neither sees the other's writes.
  const auto base = h.graph.heads_vec();
  h.begin(1, base);
  h.put(ObjId::root(), "a", S::str("by 1"));
  for (int i = 0; i < 5; ++i) h.insert(list, static_cast<std::uint64_t>(i), S::int_(i));
  h.increment(ObjId::root(), "n", 5);
  h.commit();
  // Concurrent with actor 1: starts at the same op.
  h.begin(2, base, 4);
  h.put(ObjId::root(), "a", S::str("by 2"));
  h.put(ObjId::root(), "b", S::boolean(true));
  h.commit(std::nullopt, 77);
  // With no heads given, this change follows both concurrent ones, so it can delete the b that
  // actor 2 wrote and overwrite the a that each of them set.
  h.begin(0);
  h.del(ObjId::root(), "b");
  h.delete_index(list, 1);
  // The index counts what is left after the delete before it: of elements 0 1 2 3 4, removing
  // index 1 leaves 0 2 3 4, so index 3 is now element 4.
  h.delete_index(list, 3);
  h.put(ObjId::root(), "a", S::f64(1.5));
  h.commit();
  h.begin(2);
  const ObjId text{h.put(ObjId::root(), "text", {}, ObjType::Text)};
  // Inserting at half of i puts new characters in the middle of the text, so its order differs
  // from the order of the op ids: after a, b, c and d it reads "bdca". A rebuild must put the ops
  // back in id order.
  for (int i = 0; i < 39; ++i) h.insert(text, static_cast<std::uint64_t>(i / 2), S::str(std::string(1, 'a' + i % 26)));
  h.commit("forty");
  h.begin(1);
  // Each delete moves the rest down, so index 0 twenty times removes the first twenty of the 39
  // characters.
  for (int i = 0; i < 20; ++i) h.delete_index(text, 0);
  h.increment(ObjId::root(), "n", -2);
  h.commit();
  return h;
}

TEST(ChangeCollector, RebuildsCommittedChangesByteForByte) {
  const History h = edited_history();
  auto all = h.graph.changes_since({});
  auto rebuilt = collect_changes(h.os, h.graph, all.metas, all.num_deps);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  ASSERT_EQ(rebuilt->size(), h.changes.size());
  for (std::size_t i = 0; i < h.changes.size(); ++i) {
    // Comparing whole chunks covers every encoded field and also shows where two chunks differ,
    // which comparing hashes would not.
    EXPECT_EQ(copy((*rebuilt)[i].raw_bytes()), copy(h.changes[i].raw_bytes())) << "change " << i;
    EXPECT_EQ((*rebuilt)[i].len(), h.changes[i].len());
  }
  // In the order asked for, not sorted by actor; any subset.
  const std::vector<ChangeHash> pick{h.changes[5].hash(), h.changes[0].hash(), h.changes[2].hash()};
  auto some = h.graph.change_meta_by_hashes(pick);
  auto picked = collect_changes(h.os, h.graph, some->metas, some->num_deps);
  ASSERT_TRUE(picked);
  for (std::size_t i = 0; i < pick.size(); ++i) EXPECT_EQ((*picked)[i].hash(), pick[i]);
  // Asking for no changes is a success with an empty list, not an error.
  EXPECT_TRUE(collect_changes(h.os, h.graph, {}, 0)->empty());
}

TEST(ChangeCollector, ByHashAfterHeadsAndMetadata) {
  const History h = edited_history();
  auto one = collect_change_by_hash(h.os, h.graph, h.changes[2].hash());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->hash(), h.changes[2].hash());
  // A hash that belongs to no change in the history, used below for each lookup that must fail.
  ChangeHash stranger;
  stranger.bytes.fill(7);
  EXPECT_EQ(collect_change_by_hash(h.os, h.graph, stranger).error().message(),
            "attempted to derive a clock for a change with dependencies we don't have");
  const std::vector<ChangeHash> both{h.changes[1].hash(), stranger};
  // One unknown hash fails the whole request, even beside a known one, and the error carries the
  // hash that was not found.
  EXPECT_EQ(collect_changes_by_hashes(h.os, h.graph, both).error().hash(), stranger);

  // After the first change's head: everything else, dependencies first.
  const ChangeHash first = h.changes[0].hash();
  const auto after = collect_changes_after(h.os, h.graph, std::span(&first, 1));
  ASSERT_EQ(after.size(), h.changes.size() - 1);
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].hash(), h.changes[i + 1].hash());

  auto meta = change_metadata_by_hash(h.os, h.graph, h.changes[2].hash());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->actor, h.os.actors()[2]);
  EXPECT_EQ(meta->timestamp, 77);
  // The first change used ops 1 to 3 and this one made two puts, so it spans ops 4 to 5.
  EXPECT_EQ(meta->start_op, 4u);
  EXPECT_EQ(meta->max_op, 5u);
  EXPECT_EQ(meta->deps, std::vector<ChangeHash>{first});
  EXPECT_EQ(meta->hash, h.changes[2].hash());
  EXPECT_FALSE(change_metadata_by_hash(h.os, h.graph, stranger));
  EXPECT_EQ(changes_metadata_after(h.os, h.graph, std::span(&first, 1)).size(), h.changes.size() - 1);
}

TEST(ChangeCollector, DeletesComeBackWithTheirPredecessorsAndStoredCode) {
  const History h = edited_history();
  auto meta = h.graph.change_meta_by_hash(h.changes[3].hash());
  auto rebuilt = collect_changes(h.os, h.graph, meta->metas, meta->num_deps);
  ASSERT_TRUE(rebuilt);
  // next returns a result that holds an optional op: the star in the loop opens the result, and an
  // empty optional ends the loop.
  auto it = (*rebuilt)[0].iter_ops();
  std::vector<std::uint64_t> actions;
  while (auto op = *it.next()) actions.push_back(op->action);
  // del b, delete two list elements (by element id), put a: deletes are stored as 3.
  EXPECT_EQ(actions, (std::vector<std::uint64_t>{3, 3, 3, 1}));
}

TEST(ChangeCollector, AChangeWithoutOpsStartsAfterItsMaxOp) {
  History h(1);
  h.begin(0);
  h.put(ObjId::root(), "x", S::int_(1));
  h.commit();
  h.begin(0);
  h.commit("empty");
  auto all = h.graph.changes_since({});
  auto rebuilt = collect_changes(h.os, h.graph, all.metas, all.num_deps);
  ASSERT_TRUE(rebuilt);
  // The first change ends at op 1 and the empty one adds none, so its max op stays 1 and its start
  // is one past that, 2.
  EXPECT_EQ((*rebuilt)[1].start_op(), 2u);
  EXPECT_EQ((*rebuilt)[1].len(), 0u);
  EXPECT_EQ((*rebuilt)[1].hash(), h.changes[1].hash());
}

TEST(ChangeCollector, DocumentRowsAreCheckedAsTheyAreRebuilt) {
  History h(2);
  h.begin(0);
  h.put(ObjId::root(), "x", S::int_(1));
  h.commit();
  h.begin(0);
  h.put(ObjId::root(), "y", S::int_(2));
  h.commit();
  using Row = storage::ChangeMetadata;
  // A document row has no start op, so the collector derives it from the deps, which are indexes
  // of other rows.
  auto row = [](std::uint64_t actor, std::uint64_t seq, std::uint64_t max, std::vector<std::uint64_t> deps) {
    return Row{actor, seq, max, 0, std::nullopt, std::move(deps), {}};
  };
  // The collector accepts all of these rows, and the fault shows only in rebuild_changes. In the
  // last case the final row has no deps, so its derived start is 1 and a max op of 0 just means no
  // ops, but the same actor had already reached 2.
  struct Case {
    const char* what;
    std::vector<Row> rows;
    const char* error;
  } cases[] = {
      {"seq gap", {row(0, 1, 1, {}), row(0, 3, 2, {0})}, "changes out of order"},
      {"first seq 2", {row(0, 2, 1, {}), row(0, 3, 2, {0})}, "changes out of order"},
      // Actor 1's second change (no ops) ends below its first.
      {"max op falls", {row(0, 1, 1, {}), row(0, 2, 2, {0}), row(1, 1, 2, {1}), row(1, 2, 0, {})},
       "invalid internal state"},
  };
  for (auto& c : cases) {
    auto collector = ChangeCollector::from_doc_changes(c.rows, 2);
    ASSERT_TRUE(collector) << c.what;
    visit_all(*collector, h.os);
    auto r = rebuild_changes(std::move(*collector), h.os.actors());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
  }
  // Deps must name earlier rows; a change cannot end before its derived start.
  std::vector<storage::ChangeMetadata> forward{{0, 1, 1, 0, std::nullopt, {1}, {}}, {0, 2, 2, 0, std::nullopt, {}, {}}};
  // The error is a variant, and std::get throws if it holds the other type, so the kind of error
  // is checked along with its text.
  EXPECT_EQ(std::get<change_collector::Error>(ChangeCollector::from_doc_changes(forward, 2).error()).message(),
            "invalid dependency index 1");
  // Row 1 depends on a row ending at op 5, so its derived start is 6. A max op of 5 would mean no
  // ops, but 3 lies below even that.
  std::vector<storage::ChangeMetadata> low{{0, 1, 5, 0, std::nullopt, {}, {}}, {1, 1, 3, 0, std::nullopt, {0}, {}}};
  EXPECT_EQ(std::get<storage::ReadChangeError>(ChangeCollector::from_doc_changes(low, 2).error()).to_string(),
            "max_op is lower than start_op");

  // Good rows rebuild the history with its graph and heads.
  auto ok = ChangeCollector::from_doc_changes(
      std::vector<storage::ChangeMetadata>{{0, 1, 1, 0, std::nullopt, {}, {}}, {0, 2, 2, 0, std::nullopt, {0}, {}}}, 2);
  visit_all(*ok, h.os);
  auto r = rebuild_changes(std::move(*ok), h.os.actors());
  ASSERT_TRUE(r) << r.error().message();
  // A change's bytes include the hashes of its deps, so this hash can match only if the first
  // change was rebuilt exactly too.
  EXPECT_EQ(r->changes[1].hash(), h.changes[1].hash());
  EXPECT_EQ(r->heads, std::set<ChangeHash>{h.changes[1].hash()});
  EXPECT_EQ(r->max_op, 2u);
  EXPECT_EQ(r->graph.len(), 2u);
}

TEST(ChangeCollector, BundleDepsMustNameEarlierChangesOrOutsideHashes) {
  const std::vector<ActorId> actors{ActorId(std::vector<std::uint8_t>{1})};
  auto empty_change = [](std::uint64_t seq, std::vector<std::uint64_t> deps) {
    ChangeMeta m;
    m.seq = seq;
    // A start one past the max op makes a change without ops: seq 1 gives start 1 and max 0, seq 2
    // gives start 2 and max 1.
    m.start_op = seq;
    m.max_op = seq - 1;
    m.deps = std::move(deps);
    return m;
  };
  ChangeHash outside;
  outside.bytes.fill(3);
  // Dep indexes count the bundled changes first and then the outside hashes. With two changes,
  // index 2 is the first outside hash; with one change that hash is index 1, so index 2 is past
  // the end.
  struct Case {
    const char* what;
    std::vector<ChangeMeta> metas;
    std::optional<std::string> error;
  } cases[] = {
      {"earlier change and outside hash", {empty_change(1, {}), empty_change(2, {0, 2})}, std::nullopt},
      {"names itself", {empty_change(1, {0})}, "invalid dependency index 0"},
      {"names a later change", {empty_change(1, {1}), empty_change(2, {})}, "invalid dependency index 1"},
      {"beyond the outside list", {empty_change(1, {2})}, "invalid dependency index 2"},
  };
  for (auto& c : cases) {
    auto collector = ChangeCollector::from_changes(c.metas, actors.size());
    // The hint stays 0 even for the case whose changes do list deps.
    EXPECT_EQ(collector.deps_hint(), 0u);
    auto r = collect_bundle_changes(std::move(collector), actors, std::span(&outside, 1));
    if (!c.error) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      // The indexes come back as hashes, which is why a dep must be an earlier change: its hash
      // has to be known before the change naming it can be encoded.
      EXPECT_EQ((*r)[1].deps(), (std::vector<ChangeHash>{(*r)[0].hash(), outside}));
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), *c.error) << c.what;
  }
}

TEST(ChangeCollector, BundleOpsThatDoNotReadBackAreErrors) {
  const std::vector<ActorId> actors{ActorId(std::vector<std::uint8_t>{1})};
  ChangeMeta m;
  m.seq = 1;
  m.start_op = 1;
  m.max_op = 1;
  struct Case {
    const char* what;
    Action action;
    ScalarValue value;
    const char* error;
  } cases[] = {
      {"unknown action", static_cast<Action>(9), ScalarValue(), "invalid change: unrecognized action index 9"},
      {"increment by text", Action::Increment, ScalarValue::str("x"), "invalid change: non numeric argument for inc op"},
  };
  for (const auto& c : cases) {
    ChangeCollector collector({m}, 0, 1);
    ChangeOp op;
    // Counter 1 of actor 0 falls in the range of 1 to 1 that the metadata claims, so no op is
    // missing and the error comes from the op's own content.
    op.id = OpId{1, 0};
    op.key = std::string("k");
    op.action = c.action;
    op.value = c.value;
    collector.route_op(op);
    auto r = collect_bundle_changes(std::move(collector), actors, {});
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
  }
}

TEST(ChangeCollector, StartOpsThatDoNotLoadBack) {
  History h(1);
  h.begin(0);
  h.put(ObjId::root(), "x", S::int_(1));
  h.put(ObjId::root(), "y", S::int_(1));
  h.commit();
  const auto heads = h.graph.heads_vec();
  // The derived start is one past the highest op among the heads: two puts give 3, and no heads
  // give 1.
  const std::uint64_t derived = derived_start_op(h.graph, heads);
  EXPECT_EQ(derived, 3u);
  EXPECT_EQ(derived_start_op(h.graph, {}), 1u);
  // With ops, a start at or above the derived 3 loads, even with a gap as at 9, while 2 would
  // reuse a taken number. Without ops, only 3 itself loads out of 2, 3 and 4.
  struct Case {
    std::uint64_t start;
    std::size_t ops;
    bool loadable;
  } cases[] = {{3, 1, true}, {9, 1, true}, {2, 1, false}, {3, 0, true}, {4, 0, false}, {2, 0, false}};
  for (const auto& c : cases)
    EXPECT_EQ(start_op_loadable(c.start, c.ops, derived), c.loadable) << c.start << " " << c.ops;
}

TEST(ChangeCollector, ReencodingFindsNonCanonicalChanges) {
  History h = edited_history();
  for (const auto& c : h.changes) EXPECT_TRUE(is_canonical(c));
  // The same op with predecessors out of order, and with an unused other actor listed.
  std::vector<storage::AuthoredOp> ops(1);
  ops[0].key = std::string("k");
  // Action 3 is a delete, the kind of op whose expand flag is not kept when the change is rebuilt.
  ops[0].action = 3;
  ops[0].pred = {{1, h.os.actors()[0]}, {1, h.os.actors()[1]}};
  storage::ChangeMeta meta{h.os.actors()[2], 1, 5, 0, std::nullopt, {}, {}};
  const auto canonical = change::Change::from_verified(*storage::encode_change_chunk(meta, ops));
  EXPECT_TRUE(is_canonical(canonical));
  // A delete carrying an expand flag is rebuilt without it.
  ops[0].expand = true;
  // The encoder writes the flag as given, so this chunk is valid yet differs from the one above.
  const auto flagged = change::Change::from_verified(*storage::encode_change_chunk(meta, ops));
  EXPECT_FALSE(is_canonical(flagged));
  // Re-encoding yields exactly the change written without the flag, so its hash differs from that
  // of the flagged input.
  EXPECT_EQ(change::Change::from_verified(reencode(flagged)).hash(), canonical.hash());
}

}  // namespace
}  // namespace plait::op_set2
