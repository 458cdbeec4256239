// The document: its own actor and actor table, history and heads, transaction arguments,
// manual transactions, fork and object ids from text.
#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <string>
#include <vector>

#include "plait/engine/plait.h"
#include "plait/engine/storage/trace.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/plait_writer.h"

namespace plait {
namespace {

using B = std::vector<std::uint8_t>;

ActorId actor_of(std::uint8_t b) { return test::actor_n(b); }

change::Change peer_change(const ActorId& actor, std::uint64_t seq, std::uint64_t start_op,
                           std::vector<ChangeHash> deps, std::size_t ops = 1) {
  return test::make_change(actor, seq, start_op, std::move(deps), ops);
}

// Records a change the way a received one is recorded (its actor first enters the table).
ChangeHash record(Plait& doc, const change::Change& c) {
  doc.insert_actor(c.actor_id());
  doc.add_to_history(c, c.len());
  return c.hash();
}

TEST(PlaitActors, NewDocumentCachesItsActorOnFirstUse) {
  Plait doc;
  EXPECT_TRUE(doc.op_set().actors().empty());
  EXPECT_EQ(doc.get_actor().size(), 16u);
  const ActorId mine = doc.get_actor();
  EXPECT_FALSE(doc.actor_cached());
  EXPECT_EQ(doc.get_actor_index(), 0u);
  EXPECT_TRUE(doc.actor_cached());
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{mine});
  EXPECT_EQ(doc.get_actor(), mine);
}

TEST(PlaitActors, CachedIndexFollowsTableChanges) {
  Plait doc = Plait().with_actor(actor_of(5));
  EXPECT_EQ(doc.get_actor_index(), 0u);
  EXPECT_EQ(doc.insert_actor(actor_of(2)), 1u);  // sorts before ours, joins behind it
  EXPECT_EQ(doc.get_actor_index(), 0u);
  EXPECT_EQ(doc.insert_actor(actor_of(2)), 1u);  // already there: nothing changes
  EXPECT_EQ(doc.op_set().actors().size(), 2u);
  EXPECT_EQ(doc.insert_actor(actor_of(9)), 2u);
  EXPECT_EQ(doc.op_set().actor_ranks(), (std::vector<std::uint32_t>{1, 0, 2}));
  doc.remove_actor(1);  // below 9, above ours
  EXPECT_EQ(doc.get_actor_index(), 0u);
  EXPECT_EQ(doc.insert_actor(actor_of(9)), 1u);
  doc.remove_actor(0);  // our own: the same bytes, no longer in the table
  EXPECT_FALSE(doc.actor_cached());
  EXPECT_EQ(doc.get_actor(), actor_of(5));
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{actor_of(9)});

  doc.set_actor(actor_of(9));  // in the table: cached at once
  EXPECT_TRUE(doc.actor_cached());
  doc.set_actor(actor_of(7));  // not in the table: the table waits for a transaction
  EXPECT_FALSE(doc.actor_cached());
  EXPECT_EQ(doc.op_set().actors().size(), 1u);
}

std::vector<std::string> traced;
void capture(std::string_view event, std::string_view detail) {
  traced.push_back(std::string(event) + ": " + std::string(detail));
}

TEST(PlaitActors, UnusedActorReportAndRemoval) {
  Plait doc;
  record(doc, peer_change(actor_of(1), 1, 1, {}));
  testing::internal::CaptureStdout();
  doc.check_unused_actors(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  doc.insert_actor(actor_of(0));
  doc.insert_actor(actor_of(3));
  // The report is traced; a library writes nothing to standard output.
  traced.clear();
  storage::set_trace_sink(&capture);
  testing::internal::CaptureStdout();
  doc.check_unused_actors(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  storage::set_trace_sink(nullptr);
  EXPECT_EQ(traced, std::vector<std::string>{
                        "unused actor found when none expected: "
                        "PLAIT :: unused actor found when none expected\n"
                        " :: ops=3\n :: graph=3\n :: unused=[1, 2]\n"
                        " :: actors=[ActorID(\"0101\"), ActorID(\"0000\"), ActorID(\"0303\")]\n"});
  doc.remove_unused_actors(false);
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{actor_of(1)});
}

TEST(PlaitHistory, HeadsAndMaxOp) {
  Plait doc;
  const auto a = record(doc, peer_change(actor_of(1), 1, 1, {}, 3));
  const auto b = record(doc, peer_change(actor_of(2), 1, 1, {}, 2));
  EXPECT_EQ(doc.max_op(), 3u);
  std::vector<ChangeHash> both{a, b};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(doc.get_heads(), both);
  // On one of two heads: the other stays.
  const auto c = record(doc, peer_change(actor_of(1), 2, 4, {a}, 0));
  std::vector<ChangeHash> expect{b, c};
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(doc.get_heads(), expect);
  EXPECT_EQ(doc.max_op(), 3u);  // no ops: no rise
  const auto d = record(doc, peer_change(actor_of(2), 2, 4, expect));
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{d});

  EXPECT_TRUE(doc.has_our_changes(std::vector<ChangeHash>{d}));
  EXPECT_FALSE(doc.has_our_changes(std::vector<ChangeHash>{}));
  Plait two;
  record(two, peer_change(actor_of(1), 1, 1, {}));
  record(two, peer_change(actor_of(2), 1, 1, {}));
  auto heads = two.get_heads();
  EXPECT_TRUE(two.has_our_changes(heads));
  std::reverse(heads.begin(), heads.end());
  EXPECT_FALSE(two.has_our_changes(heads));
}

TEST(PlaitHistory, EmptyCommitOnNewDocument) {
  Plait doc;
  const auto h = doc.empty_commit({std::string("hi"), 42});
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h});
  EXPECT_EQ(doc.max_op(), 0u);
  EXPECT_EQ(doc.change_graph().seq_count(0), 1u);
  const auto node = doc.change_graph().node_for_hash(h);
  ASSERT_TRUE(node);
  EXPECT_TRUE(doc.change_graph().parents(*node).empty());
  EXPECT_EQ(doc.change_graph().message(*node), "hi");
  EXPECT_EQ(doc.change_graph().timestamp(*node), 42);
  // The next one depends on it and has seq 2.
  const auto h2 = doc.empty_commit({});
  EXPECT_EQ(doc.change_graph().parents(*doc.change_graph().node_for_hash(h2)), std::vector<ChangeHash>{h});
  EXPECT_EQ(doc.change_graph().seq_count(0), 2u);
}

TEST(PlaitTransactionArgs, LatestOwnChangeJoinsTheDeps) {
  Plait doc = Plait().with_actor(actor_of(5));
  doc.get_actor_index();
  const auto mine = record(doc, peer_change(actor_of(5), 1, 1, {}));
  const auto theirs = record(doc, peer_change(actor_of(1), 1, 2, {mine}));
  const auto args = doc.transaction_args();
  EXPECT_EQ(args.deps, (std::vector<ChangeHash>{theirs, mine}));  // ours is no head: appended
  const auto other = record(doc, peer_change(actor_of(2), 1, 3, {}));
  const auto args2 = doc.transaction_args();
  std::vector<ChangeHash> heads{theirs, other};
  std::sort(heads.begin(), heads.end());
  heads.push_back(mine);
  EXPECT_EQ(args2.deps, heads);
  EXPECT_EQ(args2.seq, 2u);
  EXPECT_EQ(args2.start_op, 4u);
  EXPECT_FALSE(args2.scope);
}

TEST(PlaitTransactionArgs, OldHeadsUseDerivedActors) {
  const ActorId me = actor_of(5);
  Plait doc = Plait().with_actor(me);
  doc.get_actor_index();
  const auto c1 = record(doc, peer_change(me, 1, 1, {}));
  // At the current heads: our own actor, all of its ops visible.
  auto here = doc.transaction_args(std::vector<ChangeHash>{c1});
  EXPECT_EQ(doc.op_set().actors()[here.actor_index], me);
  ASSERT_TRUE(here.scope);
  EXPECT_EQ(here.scope->get(here.actor_index), std::numeric_limits<std::uint32_t>::max());

  record(doc, peer_change(me, 2, 2, {c1}));
  auto old = doc.transaction_args(std::vector<ChangeHash>{c1});
  EXPECT_EQ(doc.op_set().actors()[old.actor_index], me.derive(1));
  EXPECT_EQ(old.seq, 1u);
  EXPECT_EQ(old.deps, std::vector<ChangeHash>{c1});
  EXPECT_EQ(doc.get_actor(), me);
  // The first derived actor has moved past c1 as well: the next one is used.
  record(doc, peer_change(me.derive(1), 1, 3, {c1}));
  auto older = doc.transaction_args(std::vector<ChangeHash>{c1});
  EXPECT_EQ(doc.op_set().actors()[older.actor_index], me.derive(2));
  ASSERT_TRUE(older.scope);
  EXPECT_EQ(older.scope->get(doc.insert_actor(me)), 1u);  // only c1 of ours
  EXPECT_EQ(older.scope->get(older.actor_index), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(doc.get_actor(), me);
}

TEST(PlaitTransactionArgs, OpCounterPastThirtyTwoBitsIsAnErrorNotAStop) {
  Plait doc;
  record(doc, peer_change(actor_of(1), 1, std::numeric_limits<std::uint32_t>::max(), {}));
  EXPECT_EQ(doc.max_op(), std::numeric_limits<std::uint32_t>::max());
  transaction::TransactionInner inner(doc.transaction_args());
  auto id = inner.next_id();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind(), PlaitError::Kind::EncodingError);
  EXPECT_EQ(id.error().message(), "counter out of range 4294967296");
  std::move(inner).rollback(doc);
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{actor_of(1)});

  Plait fresh;
  transaction::TransactionInner first(fresh.transaction_args());
  EXPECT_EQ(first.next_id(), OpId::make(1, 0));
}

TEST(ManualTransaction, EndingWithoutOpsLeavesTheDocumentAsItWas) {
  Plait doc;
  const auto before = doc.empty_commit({});
  const ActorId mine = doc.get_actor();
  doc.set_actor(actor_of(0xEE));
  {
    auto tx = doc.transaction();
    EXPECT_EQ(tx.get_heads(), std::vector<ChangeHash>{before});
    EXPECT_EQ(tx.base_heads(), std::vector<ChangeHash>{before});
    EXPECT_EQ(tx.pending_ops(), 0u);
    EXPECT_FALSE(tx.get_scope());
    EXPECT_EQ(tx.get_scope(std::vector<ChangeHash>{before})->get(0), 0u);
    EXPECT_EQ(doc.op_set().actors().size(), 2u);  // ours entered for the transaction
    auto [hash, log] = std::move(tx).commit();
    EXPECT_FALSE(hash);
    EXPECT_FALSE(log.is_active());
    EXPECT_EQ(log.actors().size(), 2u);  // in line with the table as the transaction opened
  }
  {
    // The caller's log comes back whole, events and all.
    patches::PatchLog mine_log;
    mine_log.delete_map(ObjId::root(), "k");
    auto tx = doc.transaction_log_patches(std::move(mine_log));
    EXPECT_EQ(tx.patch_log().actors().size(), 2u);
    auto [hash, log] = std::move(tx).commit();
    EXPECT_TRUE(log.is_active());
    EXPECT_EQ(log.events().size(), 1u);
  }
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{before});
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{mine});
  { auto dropped = doc.transaction(); }
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{mine});
  {
    auto tx = doc.transaction_at(patches::PatchLog{}, {before});
    EXPECT_TRUE(tx.get_scope());
    EXPECT_EQ(std::move(tx).rollback(), 0u);
  }
  EXPECT_EQ(doc.op_set().actors(), std::vector<ActorId>{mine});
  EXPECT_EQ(doc.get_actor(), actor_of(0xEE));
}

TEST(PlaitFork, CopyUnderANewActor) {
  Plait doc = Plait::new_with_encoding(TextEncoding::Utf16CodeUnit);
  doc.empty_commit({});
  Plait copy = doc.fork();
  EXPECT_EQ(copy.get_heads(), doc.get_heads());
  EXPECT_EQ(copy.text_encoding(), TextEncoding::Utf16CodeUnit);
  EXPECT_NE(copy.get_actor(), doc.get_actor());
  copy.empty_commit({});
  EXPECT_NE(copy.get_heads(), doc.get_heads());
  EXPECT_EQ(doc.change_graph().len(), 1u);
}

TEST(PlaitImport, ObjectIdsFromText) {
  Plait doc;
  record(doc, peer_change(ActorId(B{0xab, 0xcd}), 1, 1, {}));
  auto root = doc.import_obj("_root");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->is_root());
  for (const char* text : {"5@abcd", "+5@abcd"}) {
    auto id = doc.import_obj(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->counter(), 5u);
    EXPECT_EQ(id->hint(), 0u);
  }
  struct Bad {
    const char* text;
    PlaitError::Kind kind;
  };
  using K = PlaitError::Kind;
  for (const Bad& b : std::vector<Bad>{{"5@ef01", K::InvalidObjId},
                                       {"x@abcd", K::InvalidObjIdFormat},
                                       {"@abcd", K::InvalidObjIdFormat},
                                       {"5", K::InvalidObjIdFormat},
                                       {"+@abcd", K::InvalidObjIdFormat},
                                       {"-5@abcd", K::InvalidObjIdFormat},
                                       {"18446744073709551616@abcd", K::InvalidObjIdFormat},
                                       {"5@abc", K::InvalidObjIdFormat},
                                       {"5@abzz", K::InvalidObjIdFormat},
                                       {"5@ab@cd", K::InvalidObjIdFormat}}) {
    auto e = doc.import_obj(b.text);
    ASSERT_FALSE(e) << b.text;
    EXPECT_EQ(e.error().kind(), b.kind) << b.text;
  }
  EXPECT_EQ(doc.import_obj("5@ef01").error().message(), "invalid obj id `5@ef01`");
  EXPECT_EQ(doc.import_obj("x@abcd").error().message(), "invalid obj id format `x@abcd`");

  EXPECT_EQ(doc.import("_root")->second, ObjType::Map);
  // Op 1 made no object. A counter past 32 bits names nothing.
  EXPECT_EQ(doc.import("1@abcd").error().message(), "invalid obj id `1@abcd`");
  EXPECT_EQ(doc.import("4294967297@abcd").error().kind(), K::InvalidObjId);
}

// Changes from many writers new to a document, taken in as one batch, renumber the actor table
// once; the document must come out as it does taking them one at a time: the same bytes, the
// same values. The writers sort before, between and after the known ones, put into a map one
// of them made, and overwrite each other's values (objects and predecessors name other actors).
TEST(Plait, ABatchFromManyNewWritersEqualsTakingThemOneByOne) {
  auto actor = [](std::uint8_t first, std::size_t i) {
    return ActorId(std::vector<std::uint8_t>{first, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
  };
  Plait base;
  for (const std::uint8_t first : {0x40, 0xc0}) {
    base.set_actor(actor(first, 0));
    test::PlaitWriter w(base);
    w.put(ObjId::root(), "k" + std::to_string(first), ScalarValue::int_(first));
    patches::PatchLog log;
    ASSERT_TRUE(base.apply_changes_log_patches({w.finish()}, log));
  }
  Plait one_by_one = base.fork();
  std::vector<change::Change> made;
  std::optional<storage::AuthoredId> map;
  for (std::size_t i = 0; i < 300; ++i) {
    one_by_one.set_actor(actor(static_cast<std::uint8_t>(0x10 + (i % 3) * 0x60), i + 1));
    test::PlaitWriter w(one_by_one);
    if (!map) {
      map = w.put(ObjId::root(), "map", {}, op_set2::Action::MakeMap);
    } else {
      w.put(w.resolve(*map), "m" + std::to_string(i % 7), ScalarValue::int_(static_cast<std::int64_t>(i)));
    }
    w.put(ObjId::root(), "k" + std::to_string(i % 11), ScalarValue::int_(static_cast<std::int64_t>(i)));
    made.push_back(w.finish());
    patches::PatchLog log;
    ASSERT_TRUE(one_by_one.apply_changes_log_patches({made.back()}, log));
  }
  Plait batch = base.fork();
  patches::PatchLog log;
  ASSERT_TRUE(batch.apply_changes_log_patches(made, log));
  // The same actors, each table in its own arrival order; saved in byte order, alike.
  auto by_bytes = [](const Plait& d) {
    auto t = d.op_set().actors();
    std::sort(t.begin(), t.end());
    return t;
  };
  EXPECT_EQ(by_bytes(batch), by_bytes(one_by_one));
  EXPECT_EQ(batch.save(), one_by_one.save());
  EXPECT_EQ(batch.hydrate(), one_by_one.hydrate());
  EXPECT_EQ(batch.get_heads(), one_by_one.get_heads());
}

}  // namespace
}  // namespace plait
