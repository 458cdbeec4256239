// The auto-committing document: implicit transactions, incremental saves, isolation, forks
// and merges.
#include <gtest/gtest.h>

#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using test::actor_n;
using test::make_change;
using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<const change::Change*> changes) {
  Bytes out;
  for (const auto* c : changes) out.insert(out.end(), c->raw_bytes().begin(), c->raw_bytes().end());
  return out;
}

struct History {
  change::Change c1 = make_change(actor_n(1), 1, 1, {}, 2);
  change::Change c2 = make_change(actor_n(2), 1, 3, {c1.hash()}, 1);
};

TEST(AutoCommit, CommitsOnlyWhatWasWritten) {
  AutoCommit doc;
  EXPECT_FALSE(doc.commit());
  EXPECT_TRUE(doc.get_heads().empty());
  EXPECT_EQ(doc.rollback(), 0u);
  doc.ensure_transaction_open();
  EXPECT_EQ(doc.document().op_set().actors().size(), 0u);  // reading the document closed it
  const auto h = doc.empty_change({std::string("note"), 7});
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h});
  doc.ensure_transaction_open();
  EXPECT_EQ(doc.rollback(), 0u);
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h});
  EXPECT_EQ(doc.get_changes({}).size(), 1u);
  EXPECT_TRUE(doc.get_changes(std::vector<ChangeHash>{h}).empty());
}

TEST(AutoCommit, SavesDropActorsWithoutChangesAndSaveIncrementally) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  doc.ensure_transaction_open();  // our own actor enters the table for it
  auto back = AutoCommit::load(doc.save());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->document().op_set().actors(), std::vector<ActorId>{actor_n(1)});

  EXPECT_TRUE(doc.save_incremental().empty());  // the save above was the save point
  ASSERT_TRUE(doc.load_incremental(concat({&h.c2})));
  EXPECT_EQ(doc.save_incremental(), concat({&h.c2}));
  EXPECT_TRUE(doc.save_incremental().empty());
  EXPECT_EQ(doc.save_after({}), concat({&h.c1, &h.c2}));
  auto verified = doc.save_and_verify();
  ASSERT_TRUE(verified);
}

TEST(AutoCommit, IsolationShowsFixedHeads) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  doc.isolate(std::vector<ChangeHash>{h.c1.hash()});
  AutoCommit other = doc.fork();
  ASSERT_TRUE(other.load_incremental(concat({&h.c2})));
  ASSERT_TRUE(doc.merge(other));
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h.c1.hash()});
  EXPECT_EQ(doc.base_heads(), std::vector<ChangeHash>{h.c1.hash()});
  ASSERT_TRUE(doc.get_scope());
  EXPECT_EQ(doc.get_scope()->get(1), 0u);  // c2's actor is not in view
  EXPECT_TRUE(doc.patch_log().events().empty());  // nothing logged before a diff cursor
  doc.integrate();
  EXPECT_FALSE(doc.get_scope());
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h.c2.hash()});
}

TEST(AutoCommit, PatchLogFollowsTheDiffCursor) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  doc.update_diff_cursor();
  doc.isolate(std::vector<ChangeHash>{h.c1.hash()});
  ASSERT_TRUE(doc.load_incremental(concat({&h.c2})));
  EXPECT_TRUE(doc.patch_log().events().empty());  // isolated: arrivals are not logged
  doc.integrate();
  EXPECT_EQ(doc.patch_log().events().size(), 1u);  // the move over c2's put
  doc.reset_diff_cursor();
  EXPECT_TRUE(doc.patch_log().events().empty());
}

TEST(AutoCommit, HistoryQueriesAndDiffs) {
  History h;
  AutoCommit doc;
  EXPECT_FALSE(doc.get_last_local_change());
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1, &h.c2})));
  EXPECT_EQ(doc.get_change_by_hash(h.c2.hash())->hash(), h.c2.hash());
  ChangeHash unknown;
  unknown.bytes.fill(3);
  EXPECT_FALSE(doc.get_change_by_hash(unknown));
  const auto metas = doc.get_changes_meta(std::vector<ChangeHash>{h.c1.hash()});
  ASSERT_EQ(metas.size(), 1u);
  EXPECT_EQ(metas[0].seq, 1u);
  const auto mine = doc.empty_change({});
  EXPECT_EQ(doc.get_last_local_change()->hash(), mine);

  // Two keys from c1 and one from c2 appear between no heads and now.
  const auto all = doc.diff({}, doc.get_heads());
  EXPECT_FALSE(all.empty());
  EXPECT_EQ(doc.diff({}, doc.get_heads()).size(), all.size());
  EXPECT_TRUE(doc.diff(doc.get_heads(), doc.get_heads()).empty());
  EXPECT_EQ(doc.diff_incremental().size(), all.size());
  EXPECT_EQ(doc.diff_cursor(), doc.get_heads());
  EXPECT_TRUE(doc.diff_incremental().empty());
}

TEST(AutoCommit, ForksMergesAndCursors) {
  History h;
  AutoCommit doc = AutoCommit::new_with_encoding(TextEncoding::Utf16CodeUnit);
  doc.update_diff_cursor();
  EXPECT_TRUE(doc.diff_cursor().empty());
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1, &h.c2})));
  doc.update_diff_cursor();
  EXPECT_EQ(doc.diff_cursor(), std::vector<ChangeHash>{h.c2.hash()});
  doc.reset_diff_cursor();
  EXPECT_TRUE(doc.diff_cursor().empty());

  AutoCommit copy = doc.fork();
  EXPECT_EQ(copy.get_heads(), doc.get_heads());
  EXPECT_NE(copy.get_actor(), doc.get_actor());
  copy.empty_change({});
  EXPECT_EQ(doc.get_changes_added(copy).size(), 1u);
  ASSERT_TRUE(doc.merge(copy));
  EXPECT_EQ(doc.get_heads(), copy.get_heads());
  auto at = doc.fork_at(std::vector<ChangeHash>{h.c1.hash()});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->get_heads(), std::vector<ChangeHash>{h.c1.hash()});
  EXPECT_EQ(at->document().text_encoding(), TextEncoding::Utf16CodeUnit);
  EXPECT_FALSE(AutoCommit::load(Bytes{1, 2, 3}));
  auto actor = AutoCommit().with_actor(actor_n(9));
  EXPECT_EQ(actor.get_actor(), actor_n(9));
}

}  // namespace
}  // namespace plait
