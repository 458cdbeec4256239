// The auto-committing document: implicit transactions, incremental saves, isolation, forks
// and merges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <functional>
#include <thread>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/debug_forms.h"
#include "plait/engine/patches/patch_debug.h"
#include "plait/engine/storage/trace.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/plait_writer.h"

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

// Heads the history lacks (a peer's, not yet received) name no view: isolating there fails and
// keeps the view, so a change made next still depends on what the document holds.
TEST(AutoCommit, IsolatingAtUnknownHeadsFailsAndKeepsTheView) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  ASSERT_TRUE(doc.put(ExId(), "x", ScalarValue::int_(1)));  // pending, stays pending
  for (const auto& heads : {std::vector<ChangeHash>{h.c2.hash()}, std::vector<ChangeHash>{h.c1.hash(), h.c2.hash()}}) {
    const auto isolated = doc.isolate(heads);
    ASSERT_FALSE(isolated);
    EXPECT_EQ(isolated.error().kind(), PlaitError::Kind::InvalidHash);
    EXPECT_EQ(isolated.error().hash(), h.c2.hash());
    EXPECT_FALSE(doc.isolated());
  }
  const auto made = doc.commit();
  ASSERT_TRUE(made);
  EXPECT_EQ(doc.get_change_by_hash(*made)->deps(), std::vector<ChangeHash>{h.c1.hash()});

  ASSERT_TRUE(doc.isolate(std::vector<ChangeHash>{h.c1.hash()}));
  EXPECT_FALSE(doc.isolate(std::vector<ChangeHash>{h.c2.hash()}));
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h.c1.hash()});  // still the old view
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

// Transactions cannot write yet: their logs are filled through the log's own appenders.
TEST(AutoCommit, ATransactionsEventsReachTheDocumentLogOnlyWhenItCloses) {
  History h;
  AutoCommit doc = AutoCommit().with_actor(actor_n(0x30));
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  EXPECT_FALSE(doc.transaction_patch_log());
  doc.ensure_transaction_open();
  EXPECT_FALSE(doc.transaction_patch_log()->is_active());  // before a diff cursor nothing records
  doc.rollback();

  doc.update_diff_cursor();
  const auto fill = [&](const char* key) {
    doc.ensure_transaction_open();
    patches::PatchLog* log = doc.transaction_patch_log();
    EXPECT_TRUE(log->is_active());
    EXPECT_EQ(log->actors(), (std::vector<ActorId>{actor_n(1), actor_n(0x30)}));
    log->delete_map(ObjId::root(), key);
  };
  const auto keys = [&] {
    std::vector<std::string> out;
    for (const auto& [obj, e] : doc.patch_log().events()) out.push_back(std::get<patches::event::DeleteMap>(e.v).key);
    return out;
  };
  fill("rolled back");
  EXPECT_TRUE(keys().empty());
  doc.rollback();
  EXPECT_TRUE(keys().empty());
  fill("committed");
  EXPECT_TRUE(keys().empty());
  doc.commit();
  fill("closed by a save");
  doc.save();
  EXPECT_EQ(keys(), (std::vector<std::string>{"committed", "closed by a save"}));
  doc.update_diff_cursor();
  EXPECT_TRUE(keys().empty());
}

// An actor entered for a transaction that was rolled back leaves the document; the next
// transaction, under another actor, must still find the document's log in line.
TEST(AutoCommit, ALogOutlivesAnActorThatLeftTheDocument) {
  History h;
  AutoCommit doc = AutoCommit().with_actor(actor_n(0x10));
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  doc.update_diff_cursor();
  doc.ensure_transaction_open();
  EXPECT_EQ(doc.rollback(), 0u);
  doc.set_actor(actor_n(0x20));
  doc.ensure_transaction_open();
  EXPECT_EQ(doc.transaction_patch_log()->actors(), (std::vector<ActorId>{actor_n(1), actor_n(0x20)}));
  doc.commit();
}

TEST(AutoCommit, DiffsFollowTheLogOnlyWhileItMatchesTheView) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  doc.update_diff_cursor();
  AutoCommit other = doc.fork();
  ASSERT_TRUE(other.load_incremental(concat({&h.c2})));
  ASSERT_TRUE(doc.merge(other));
  // From the cursor to now: the merge's put, as the log holds it.
  const auto since = doc.diff(doc.diff_cursor(), doc.get_heads());
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(patches::debug(since[0].action).rfind("PutMap { key: \"k0\"", 0), 0u);

  // Isolated at older heads, the log holds the move of the view; the document itself has not
  // changed between its own heads.
  doc.update_diff_cursor();
  const auto now = doc.get_heads();
  doc.isolate(std::vector<ChangeHash>{h.c1.hash()});
  EXPECT_FALSE(doc.patch_log().events().empty());
  EXPECT_TRUE(doc.diff(now, now).empty());
}

// While isolated, arrivals change the actor table but log nothing; the log must follow the
// table before the move is logged or its earlier events name the wrong actors.
TEST(AutoCommit, TheLogFollowsActorsThatArrivedWhileIsolated) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  doc.update_diff_cursor();
  ASSERT_TRUE(doc.load_incremental(concat({&h.c2})));
  doc.isolate(doc.get_heads());
  const change::Change first = make_change(actor_n(0), 1, 4, {h.c2.hash()}, 1);
  ASSERT_TRUE(doc.load_incremental(concat({&first})));
  doc.integrate();
  std::vector<std::string> puts;
  for (const auto& p : doc.diff_incremental()) {
    const auto* put = std::get_if<patches::action::PutMap>(&p.action);
    ASSERT_TRUE(put);
    puts.push_back(put->key + " by " + put->value.id.actor().to_hex_string());
  }
  EXPECT_EQ(puts, (std::vector<std::string>{"k0 by 0202", "k0 by 0000"}));
}

// An empty commit takes its new actor out of the document again. When that actor sorted
// first, every other actor moved down one place; the log, which took the actor in when the
// transaction opened, must follow it out before the next arrival is logged.
TEST(AutoCommit, TheLogFollowsAnActorThatAnEmptyCommitRemoved) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  doc.update_diff_cursor();
  ASSERT_TRUE(doc.load_incremental(concat({&h.c2})));
  doc.set_actor(actor_n(0));
  doc.ensure_transaction_open();
  EXPECT_FALSE(doc.commit());
  EXPECT_EQ(doc.document().op_set().actors(), (std::vector<ActorId>{actor_n(1), actor_n(2)}));

  AutoCommit other = doc.fork();
  const change::Change third = make_change(actor_n(3), 1, 4, {h.c2.hash()}, 1);
  ASSERT_TRUE(other.load_incremental(concat({&third})));
  ASSERT_TRUE(doc.merge(other));
  std::vector<std::string> puts;
  for (const auto& p : doc.diff_incremental()) {
    const auto* put = std::get_if<patches::action::PutMap>(&p.action);
    ASSERT_TRUE(put);
    puts.push_back(put->key + " by " + put->value.id.actor().to_hex_string());
  }
  EXPECT_EQ(puts, (std::vector<std::string>{"k0 by 0202", "k0 by 0303"}));
}

// Patches must turn the document at the diff cursor into the document now, whatever views
// were visited in between: a cursor set while isolated, views moved back more than once.
TEST(AutoCommit, IncrementalDiffsLeadFromTheCursorWhateverTheIsolation) {
  using S = ScalarValue;
  Plait src = Plait().with_actor(actor_n(7));
  std::vector<change::Change> cs;
  const auto step = [&](const std::function<void(test::PlaitWriter&)>& edit) {
    test::PlaitWriter w(src);
    edit(w);
    cs.push_back(w.finish());
    auto quiet = patches::PatchLog::inactive();
    ASSERT_TRUE(src.apply_changes_log_patches({cs.back()}, quiet));
  };
  storage::AuthoredId l1, l2;
  step([&](auto& w) { l1 = w.put(ObjId::root(), "l", {}, op_set2::Action::MakeList); });
  step([&](auto& w) { w.insert(w.resolve(l1), 0, {S::int_(1)}, false); });
  step([&](auto& w) { l2 = w.put(ObjId::root(), "l", {}, op_set2::Action::MakeList); });
  step([&](auto& w) { w.insert(w.resolve(l2), 0, {S::int_(2)}, false); });
  step([&](auto& w) { w.insert(w.resolve(l2), 1, {S::int_(3)}, false); });
  step([&](auto& w) { w.put(ObjId::root(), "k", S::int_(4)); });
  const auto heads_at = [&](std::size_t i) { return std::vector<ChangeHash>{cs[i].hash()}; };

  struct Case {
    const char* name;
    std::function<void(AutoCommit&)> moves;  // from a document holding cs[0..4], cursor at cs[4]
  };
  const Case cases[] = {
      {"cursor set while isolated",
       [&](AutoCommit& doc) {
         doc.isolate(heads_at(1));
         doc.update_diff_cursor();
         doc.integrate();
       }},
      {"isolated back twice",
       [&](AutoCommit& doc) {
         doc.update_diff_cursor();
         doc.isolate(heads_at(3));
         doc.isolate(heads_at(1));
         doc.integrate();
       }},
      {"isolated back twice while a change arrives",
       [&](AutoCommit& doc) {
         doc.update_diff_cursor();
         doc.isolate(heads_at(3));
         doc.isolate(heads_at(1));
         ASSERT_TRUE(doc.load_incremental(concat({&cs[5]})));
         doc.integrate();
       }},
      {"isolated at the heads, a change arrives",
       [&](AutoCommit& doc) {
         doc.update_diff_cursor();
         doc.isolate(doc.get_heads());
         ASSERT_TRUE(doc.load_incremental(concat({&cs[5]})));
         doc.integrate();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoCommit doc;
    ASSERT_TRUE(doc.load_incremental(concat({&cs[0], &cs[1], &cs[2], &cs[3], &cs[4]})));
    c.moves(doc);
    const auto cursor = doc.diff_cursor();
    ASSERT_EQ(cursor, heads_at(4));
    hydrate::Value state = doc.document().hydrate(cursor);
    for (const auto& p : doc.diff_incremental()) {
      auto err = test::apply_patch(state, p, TextEncoding::UnicodeCodePoint);
      ASSERT_FALSE(err) << err->message() << " at " << patches::debug(p);
    }
    EXPECT_EQ(test::without_conflicts(std::move(state)), test::without_conflicts(doc.hydrate()));
  }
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
  EXPECT_FALSE(doc.patch_log().is_active());  // nothing to count from yet
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1, &h.c2})));
  doc.update_diff_cursor();
  EXPECT_EQ(doc.diff_cursor(), std::vector<ChangeHash>{h.c2.hash()});
  EXPECT_TRUE(doc.patch_log().is_active());
  EXPECT_FALSE(doc.fork().patch_log().is_active());
  doc.reset_diff_cursor();
  EXPECT_TRUE(doc.diff_cursor().empty());
  EXPECT_FALSE(doc.patch_log().is_active());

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

// Runs both wrappers until neither has anything to say; returns the number of messages.
int sync_until_quiet(AutoCommit& a, AutoCommit& b) {
  sync::State sa, sb;
  int messages = 0;
  for (int round = 0; round < 20; ++round) {
    bool quiet = true;
    if (auto m = a.sync().generate_sync_message(sa)) {
      EXPECT_TRUE(b.sync().receive_sync_message(sb, *m));
      quiet = false;
      ++messages;
    }
    if (auto m = b.sync().generate_sync_message(sb)) {
      EXPECT_TRUE(a.sync().receive_sync_message(sa, *m));
      quiet = false;
      ++messages;
    }
    if (quiet) return messages;
  }
  ADD_FAILURE() << "sync did not fall silent";
  return messages;
}

TEST(AutoCommit, SyncConvergesAndLogsArrivalsUnlessIsolated) {
  History h;
  AutoCommit a, b;
  ASSERT_TRUE(a.load_incremental(concat({&h.c1})));
  a.update_diff_cursor();
  a.ensure_transaction_open();  // the sync wrapper closes it first
  ASSERT_TRUE(b.load_incremental(concat({&h.c1, &h.c2})));
  b.empty_change({});
  EXPECT_GT(sync_until_quiet(a, b), 0);
  EXPECT_EQ(a.get_heads(), b.get_heads());
  sync::State fresh;
  EXPECT_FALSE(a.has_our_changes(fresh));
  fresh.shared_heads = b.get_heads();
  EXPECT_TRUE(a.has_our_changes(fresh));
  EXPECT_EQ(a.pending_ops(), 0u);
  EXPECT_EQ(a.patch_log().events().size(), 1u);  // c2's put arrived through the wrapper

  // Isolated, what arrives is applied but neither logged nor seen.
  AutoCommit c = b.fork();
  c.empty_change({});
  const auto view = a.get_heads();
  a.isolate(view);
  a.update_diff_cursor();
  EXPECT_GT(sync_until_quiet(a, c), 0);
  EXPECT_EQ(a.get_heads(), view);
  EXPECT_EQ(a.document().get_heads(), c.get_heads());
  EXPECT_TRUE(a.patch_log().events().empty());
}

TEST(AutoCommit, ReadersSeeTheScopeTheyAreGiven) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1, &h.c2})));
  const ExId root;
  const Heads before = std::vector<ChangeHash>{h.c1.hash()};
  // c2 puts k0 again without predecessors: a conflict now, a single value before it.
  ASSERT_TRUE(doc.get_all(root, "k0"));
  EXPECT_EQ(doc.get_all(root, "k0")->size(), 2u);
  EXPECT_EQ(doc.get_all(root, "k0", before)->size(), 1u);
  auto now = doc.get(root, "k0");
  ASSERT_TRUE(now && *now);
  EXPECT_EQ((*now)->second.actor(), actor_n(2));
  EXPECT_EQ(doc.get(root, "k0", before).value()->second.actor(), actor_n(1));
  EXPECT_EQ(doc.length(root), 2u);
  auto keys = doc.keys(root, before);
  EXPECT_EQ(keys.next(), "k0");
  EXPECT_EQ(keys.next(), "k1");
  EXPECT_FALSE(keys.next());
  auto values = doc.values(root);
  EXPECT_EQ(values.next()->second.actor(), actor_n(2));
  EXPECT_EQ(doc.hydrate(before), doc.document().hydrate(before));
  EXPECT_NE(doc.hydrate(), doc.hydrate(before));

  // Isolated, a read without heads sees the isolation view.
  doc.isolate(*before);
  EXPECT_EQ(doc.get(root, "k0").value()->second.actor(), actor_n(1));
  EXPECT_EQ(doc.hydrate(), doc.hydrate(before));
  doc.integrate();
  EXPECT_EQ(doc.get(root, "k0").value()->second.actor(), actor_n(2));
}

TEST(AutoCommit, ChangeMetadataAndMissingDeps) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c2})));  // waits for c1
  EXPECT_EQ(doc.get_missing_deps({}), std::vector<ChangeHash>{h.c1.hash()});
  EXPECT_FALSE(doc.get_change_meta_by_hash(h.c2.hash()));
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  EXPECT_TRUE(doc.get_missing_deps({}).empty());

  const auto meta = doc.get_change_meta_by_hash(h.c2.hash());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->actor, actor_n(2));
  EXPECT_EQ(meta->seq, 1u);
  EXPECT_EQ(meta->start_op, 3u);
  EXPECT_EQ(meta->max_op, 3u);
  EXPECT_EQ(meta->deps, std::vector<ChangeHash>{h.c1.hash()});
  EXPECT_EQ(meta->hash, h.c2.hash());
  EXPECT_FALSE(meta->message);
  const auto all = doc.get_changes_meta({});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].hash, h.c1.hash());
  EXPECT_EQ(all[1], *meta);
  const auto mine = doc.empty_change({std::string("note"), -5});
  const auto last = doc.get_change_meta_by_hash(mine);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->message, "note");
  EXPECT_EQ(last->timestamp, -5);
  EXPECT_EQ(last->start_op, last->max_op + 1);  // no ops
}

std::vector<std::string> traced;
void capture(std::string_view event, std::string_view detail) {
  traced.push_back(detail.empty() ? std::string(event) : std::string(event) + ": " + std::string(detail));
}

std::vector<std::string> trace_of(const std::function<void()>& run) {
  traced.clear();
  storage::set_trace_sink(&capture);
  run();
  storage::set_trace_sink(nullptr);
  std::vector<std::string> out;
  // Chunk headers and op encodings trace too; only the load's own records matter here.
  for (auto& t : traced)
    if (t.rfind("parsed chunk header", 0) != 0 && t.rfind("encoding change ops", 0) != 0) out.push_back(t);
  return out;
}

TEST(AutoCommit, LoadsLeaveTheirStepsInTheTrace) {
  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1})));
  const Bytes saved = doc.save_nocompress();
  const std::string span = "load_with_options: enter options: " + debug(LoadOptions{});
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> expected;
  };
  Bytes broken = concat({&h.c2});
  broken.push_back(0x85);  // a chunk that never starts
  const std::vector<Case> cases{
      {"empty", {}, {span, "no data, initializing empty document", "load_with_options: exit"}},
      {"document",
       saved,
       {span, "loading first chunk", "first chunk is document chunk, inflating", "loading change chunks",
        "load_changes: enter", "load_changes: exit", "load_with_options: exit"}},
      {"changes",
       concat({&h.c1, &h.c2}),
       {span, "loading first chunk", "first chunk is change chunk", "load_changes: enter", "loading change chunk",
        "loaded change", "load_changes: exit", "loading change chunks", "load_changes: enter",
        "loading change chunk", "loaded change", "load_changes: exit", "load_with_options: exit"}},
      {"garbage",
       {1, 2, 3},
       {span, "loading first chunk", "load failed: error: unable to parse chunk: not enough data",
        "load_with_options: exit"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trace_of([&] { (void)Plait::load(c.bytes); }), c.expected) << c.name;
  }

  // An incremental load that fails part-way keeps what it read, says so and fails.
  const auto partial = trace_of([&] { ASSERT_FALSE(doc.load_incremental(broken)); });
  ASSERT_FALSE(partial.empty());
  EXPECT_EQ(partial.back().rfind("partial load: successful_chunks: 1, err: ", 0), 0u) << partial.back();
  EXPECT_EQ(doc.get_heads(), std::vector<ChangeHash>{h.c2.hash()});

  // A merge names the other side's heads, then the changes it takes.
  auto empty = Plait::load({});
  ASSERT_TRUE(empty);
  const auto merged = trace_of([&] { ASSERT_TRUE(empty->merge(doc.document())); });
  const std::string c1 = h.c1.hash().to_string(), c2 = h.c2.hash().to_string();
  EXPECT_EQ(merged, (std::vector<std::string>{"finding changes to merge: their_heads: [" + c2 + "]",
                                              "merging new changes: changes: [" + c1 + ", " + c2 + "]"}));
}

TEST(AutoCommit, DebugFormsOfLoadOptionsAndTheChangeGraph) {
  LoadOptions options;
  EXPECT_EQ(debug(options),
            "LoadOptions { on_partial_load: Error, verification_mode: Check, string_migration: NoMigration, "
            "patch_log: None, text_encoding: UnicodeCodePoint }");
  patches::PatchLog log;
  options = {&log, TextEncoding::Utf8CodeUnit, OnPartialLoad::Ignore, VerificationMode::DontCheck,
             StringMigration::ConvertToText};
  EXPECT_EQ(debug(options),
            "LoadOptions { on_partial_load: Ignore, verification_mode: DontCheck, string_migration: ConvertToText, "
            "patch_log: Some(PatchLog { events: [], expose: {}, active: true, path_map: {}, path_hint: 0, "
            "heads: None, actors: [] }), text_encoding: Utf8CodeUnit }");

  History h;
  AutoCommit doc;
  ASSERT_TRUE(doc.load_incremental(concat({&h.c1, &h.c2})));
  const std::string c1 = h.c1.hash().debug(), c2 = h.c2.hash().debug();
  EXPECT_EQ(debug(doc.document().change_graph()),
            "ChangeGraph { edges: [Edge { target: 0, next: None }], hashes: [" + c1 + ", " + c2 +
                "], actors: [0, 1], parents: [None, Some(1)], seq: [1, 1], max_ops: [2, 3], num_ops: [2, 1], "
                "timestamps: [0, 0], messages: [None, None], extra_bytes_meta: [ValueMeta(7), ValueMeta(7)], "
                "extra_bytes_raw: [], heads: {" + c2 + "}, nodes_by_hash: {" + c1 + ": 0, " + c2 +
                ": 1}, clock_cache: {}, seq_index: [[0], [1]] }");
}

// The text encoding belongs to the open document, not to its saved bytes: a save loads back
// equal (heads, hydrated state, bytes of a re-save) when the load is given the encoding the
// document was written in. Loaded in the default encoding, the texts read the same and the
// bytes are the same, but the hydrated texts hold code points instead of grapheme clusters.
// The writes are the ones of an edit stream that looked like a lossy round trip.
TEST(AutoCommit, SaveLoadsBackEqualInTheEncodingItWasWrittenIn) {
  AutoCommit doc = AutoCommit::new_with_encoding(TextEncoding::GraphemeCluster);
  ASSERT_TRUE(doc.put(ExId(), Prop("k0"), ScalarValue::int_(9)));
  const auto t0 = doc.put_object(ExId(), Prop("t0"), ObjType::Text);
  ASSERT_TRUE(t0);
  ASSERT_TRUE(doc.put(ExId(), Prop("k1"), ScalarValue::int_(4)));
  ASSERT_TRUE(doc.delete_(ExId(), Prop("k1")));
  ASSERT_TRUE(doc.put_object(ExId(), Prop("t1"), ObjType::Text));
  ASSERT_TRUE(doc.put_object(ExId(), Prop("t2"), ObjType::Text));
  ASSERT_TRUE(doc.put_object(ExId(), Prop("t3"), ObjType::Text));
  ASSERT_TRUE(doc.update_text(*t0, ""));
  const auto bytes = doc.save();

  LoadOptions options;
  options.text_encoding = TextEncoding::GraphemeCluster;
  auto back = AutoCommit::load_with_options(bytes, options);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->get_heads(), doc.get_heads());
  EXPECT_EQ(back->hydrate(), doc.hydrate());
  EXPECT_EQ(back->save(), bytes);

  auto in_code_points = AutoCommit::load(bytes);
  ASSERT_TRUE(in_code_points) << in_code_points.error().message();
  EXPECT_EQ(*in_code_points->text(*t0), *doc.text(*t0));
  EXPECT_EQ(in_code_points->save(), bytes);
  const hydrate::Value state = in_code_points->hydrate();
  EXPECT_NE(state, doc.hydrate());
  const auto* text = state.as_map()->get("t0")->value->as_text();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->value().which(), ConcreteTextValue::Case::CodePoint);
}

}  // namespace
}  // namespace plait

namespace plait {
namespace {

// A delete of thousands of elements crosses many slabs of every column, over rows that already
// hold successors (overwritten and deleted characters in between): it reads, saves, loads,
// merges and rolls back like the same text written afresh.
TEST(AutoCommit, LongDeletesOverManySlabsReadSaveMergeAndRollBack) {
  AutoCommit doc = AutoCommit().with_actor(actor_n(1));
  auto text = doc.put_object(ExId(), Prop("text"), ObjType::Text);
  ASSERT_TRUE(text.has_value());
  std::string model;
  for (int i = 0; i < 3000; ++i) {
    const std::string ch(1, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(doc.splice_text(*text, model.size(), 0, ch));
    model += ch;
    if (i % 7 == 3) {  // a typo taken back: a hidden row with a successor
      ASSERT_TRUE(doc.splice_text(*text, model.size() - 1, 1, "#"));
      model.back() = '#';
    }
    if (i % 50 == 49) doc.commit();
  }
  doc.commit();
  AutoCommit other = doc.fork();
  const auto before = doc.save();

  ASSERT_TRUE(doc.splice_text(*text, 400, 2200, "xy"));
  std::string want = model;
  want.replace(400, 2200, "xy");
  EXPECT_EQ(doc.text(*text).value(), want);
  EXPECT_EQ(doc.length(*text), want.size());
  EXPECT_EQ(doc.rollback(), 2u + 2200u);
  EXPECT_EQ(doc.text(*text).value(), model);
  EXPECT_EQ(doc.save(), before);

  ASSERT_TRUE(doc.splice_text(*text, 400, 2200, "xy"));
  ASSERT_TRUE(doc.splice_text(*text, 10, -5, ""));
  want.erase(5, 5);
  doc.commit();
  EXPECT_EQ(doc.text(*text).value(), want);
  auto loaded = AutoCommit::load(doc.save());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->text(*text).value(), want);
  ASSERT_TRUE(other.merge(doc).has_value());
  EXPECT_EQ(other.text(*text).value(), want);
  EXPECT_EQ(other.save(), doc.save());
}

// The caret of a document, and every place behind it, is where a search puts an insert now,
// and its count of successor entries before it is the column's (the pending transaction is
// committed first).
void expect_caret_as_searched(AutoCommit& doc, int step) {
  const op_set2::OpSet& os = doc.document().op_set();
  const auto& caret = os.caret();
  if (!caret) return;
  std::vector<op_set2::CaretStep> places = caret->behind;
  places.push_back({caret->at.pos, caret->at.key, caret->at.index});
  for (const op_set2::CaretStep& place : places) {
    const auto searched = os.seek_insert_pos(caret->obj, place.index, caret->text_units);
    ASSERT_TRUE(searched.has_value()) << "step " << step << " index " << place.index;
    EXPECT_EQ(place.pos, searched->pos) << "step " << step << " index " << place.index;
    EXPECT_EQ(place.key, searched->key) << "step " << step << " index " << place.index;
    EXPECT_TRUE(searched->marks.empty()) << "step " << step << " index " << place.index;
  }
  // A backspace puts its successor entries where this count says.
  if (caret->entries_before) {
    EXPECT_EQ(*caret->entries_before, os.cols().succ_count.acc_before(caret->at.pos)) << "step " << step;
  }
}

// Typing on where the last insert left off skips the insert search: the keys it gives must be
// the ones the search would give, through commits, deletes (backspaces of one or several
// characters, deletes ahead of the caret, before it and over it, a selection typed over),
// marks, an isolated transaction, merged concurrent edits and rollbacks. After every step the
// caret is where a search puts an insert, and at the end a replica that applies the changes by
// their keys and a document loaded from the save read the same text.
TEST(AutoCommit, TypingOnFromTheLastInsertGivesTheKeysASearchWould) {
  AutoCommit doc = AutoCommit().with_actor(actor_n(1));
  auto text = doc.put_object(ExId(), Prop("text"), ObjType::Text);
  ASSERT_TRUE(text.has_value());
  doc.commit();
  AutoCommit replica = doc.fork();
  AutoCommit peer = doc.fork();
  std::string model;
  std::size_t caret = 0;
  std::mt19937_64 rng(7);
  for (int step = 0; step < 900; ++step) {
    const auto r = rng() % 20;
    if (r < 12 || model.empty()) {  // typing on, now and then a few letters at once
      const std::string ch = r % 5 == 0 ? "xyz" : std::string(1, static_cast<char>('a' + step % 26));
      ASSERT_TRUE(doc.splice_text(*text, caret, 0, ch));
      model.insert(caret, ch);
      caret += ch.size();
    } else if (r < 14) {  // backspace, of one character or of several
      if (caret == 0) continue;
      const std::size_t n = std::min<std::size_t>(caret, r == 12 ? 1 + rng() % 4 : 1);
      ASSERT_TRUE(doc.splice_text(*text, caret - n, static_cast<std::ptrdiff_t>(n), ""));
      caret -= n;
      model.erase(caret, n);
    } else if (r == 14 && rng() % 2) {  // a delete ahead of, before or over the caret, or typed over
      const std::size_t from = rng() % (model.size() + 1);
      const std::size_t n = std::min<std::size_t>(model.size() - from, 1 + rng() % 3);
      const std::string typed = rng() % 2 ? "" : "ST";
      ASSERT_TRUE(doc.splice_text(*text, from, static_cast<std::ptrdiff_t>(n), typed));
      model.replace(from, n, typed);
      if (!typed.empty() || caret > model.size()) caret = from + typed.size();
    } else if (r < 16) {  // the caret moves
      caret = rng() % (model.size() + 1);
    } else if (r == 16 && step > 450) {  // a mark somewhere, late: marks stop the shortcut
      const std::size_t from = rng() % (model.size() + 1);
      ASSERT_TRUE(doc.mark(*text, marks::Mark{from, std::min(model.size(), from + 3), "bold", ScalarValue::boolean(true)},
                           transaction::ExpandMark::After));
    } else if (r == 17) {  // typing that is taken back (the transaction is that typing alone)
      doc.commit();
      ASSERT_TRUE(doc.splice_text(*text, caret, 0, "q"));
      doc.rollback();
    } else if (r == 18) {  // a peer types at the same place, and the edits meet
      doc.commit();
      ASSERT_TRUE(peer.merge(doc).has_value());
      const std::size_t at = std::min(caret, model.size());
      ASSERT_TRUE(peer.splice_text(*text, at, 0, "P"));
      peer.commit();
      ASSERT_TRUE(doc.merge(peer).has_value());
      model = doc.text(*text).value();
      caret = std::min(caret, model.size());
    } else {
      doc.commit();
    }
    ASSERT_EQ(doc.text(*text).value(), model) << "step " << step;
    // Reading the op set commits, so only some steps look, the others leave longer
    // transactions.
    if (step % 4 == 0) { ASSERT_NO_FATAL_FAILURE(expect_caret_as_searched(doc, step)); }
  }
  doc.commit();
  ASSERT_TRUE(replica.merge(doc).has_value());
  EXPECT_EQ(replica.text(*text).value(), model);
  // The rows and successors the shortcuts wrote are the ones applying the changes writes.
  EXPECT_EQ(replica.save(), doc.save());
  auto loaded = AutoCommit::load(doc.save());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->text(*text).value(), model);
}

// A backspace after a deletion before the caret's element: the rows before the caret gained a
// successor entry, which the backspace's entry must go behind. A replica that applies the
// changes by their keys writes the same rows and successors.
TEST(AutoCommit, ABackspaceAfterADeletionBeforeTheCaretKeepsTheSuccessorsInOrder) {
  AutoCommit doc = AutoCommit().with_actor(actor_n(1));
  auto text = doc.put_object(ExId(), Prop("text"), ObjType::Text);
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(doc.splice_text(*text, 0, 0, "hello"));
  doc.commit();
  AutoCommit replica = doc.fork();
  const struct {
    std::size_t index;
    std::ptrdiff_t del;
    std::string_view typed;
  } edits[] = {{5, 0, "x"}, {6, 0, "y"}, {6, 1, ""}, {0, 1, ""}, {5, 0, "z"}, {5, 1, ""}, {4, 1, ""}};
  for (const auto& e : edits) {
    ASSERT_TRUE(doc.splice_text(*text, e.index, e.del, e.typed));
    doc.commit();
    ASSERT_NO_FATAL_FAILURE(expect_caret_as_searched(doc, static_cast<int>(e.index)));
  }
  EXPECT_EQ(doc.text(*text).value(), "ello");
  ASSERT_TRUE(replica.merge(doc).has_value());
  EXPECT_EQ(replica.save(), doc.save());
}

// A load walks a long op set's mark columns only when some row holds a mark: a long text
// with a mark in its middle keeps it, and typing at its end grows it as before the save.
TEST(AutoCommit, MarksOfALongTextSurviveALoad) {
  for (const bool marked : {false, true}) {
    AutoCommit doc;
    auto text = doc.put_object(ExId(), Prop("text"), ObjType::Text);
    ASSERT_TRUE(text);
    ASSERT_TRUE(doc.splice_text(*text, 0, 0, std::string(400, 'a')));
    if (marked) {
      ASSERT_TRUE(doc.mark(*text, marks::Mark{200, 210, "bold", ScalarValue::boolean(true)},
                           transaction::ExpandMark::Both));
    }
    doc.commit();
    auto loaded = AutoCommit::load(doc.save());
    ASSERT_TRUE(loaded) << loaded.error().message();
    for (AutoCommit* d : {&doc, &*loaded}) {
      ASSERT_TRUE(d->splice_text(*text, 210, 0, "x"));
      d->commit();
    }
    const auto before = doc.marks(*text), after = loaded->marks(*text);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, *before) << "marked " << marked;
    EXPECT_EQ(after->size(), marked ? 1u : 0u);
    if (marked) { EXPECT_EQ(after->front().end, 211u); }
  }
}


// Two actors' history of a few dozen changes: more than the change graph leaves out of its hash
// index at a time, so repeats are met both among the newest and the indexed changes.
struct LongHistory {
  AutoCommit a = AutoCommit().with_actor(actor_n(1));
  AutoCommit b = AutoCommit().with_actor(actor_n(2));
  ExId text;
  Bytes all;  // every change once, in an order that has each after its deps

  LongHistory() {
    text = *a.put_object(ExId(), Prop("text"), ObjType::Text);
    a.commit();
    EXPECT_TRUE(b.merge(a).has_value());
    for (int i = 0; i < 45; ++i) {
      AutoCommit& w = i % 3 == 2 ? b : a;
      EXPECT_TRUE(w.splice_text(text, 0, 0, std::string(1, static_cast<char>('a' + i % 26))));
      w.commit();
      if (i % 9 == 8) {
        EXPECT_TRUE(a.merge(b).has_value());
        EXPECT_TRUE(b.merge(a).has_value());
      }
    }
    EXPECT_TRUE(a.merge(b).has_value());
    for (const auto& c : a.get_changes({})) all.insert(all.end(), c.raw_bytes().begin(), c.raw_bytes().end());
  }
};

// Every change the document holds is found by its hash, once.
void expect_holds_history_once(AutoCommit& doc, AutoCommit& source) {
  const auto changes = source.get_changes({});
  EXPECT_EQ(doc.get_changes({}).size(), changes.size());
  for (const auto& c : changes) EXPECT_TRUE(doc.get_change_by_hash(c.hash()).has_value());
  EXPECT_EQ(doc.get_heads(), source.get_heads());
  EXPECT_EQ(doc.save(), source.save());
}

// A change arriving again, in the same batch, in a later one, after a save it is in, or back
// at the document that made it, is known: nothing is added twice, and the document reads and
// saves as the source, whether the repeat is among the newest changes or long indexed.
TEST(AutoCommit, RepeatedChangesAreKnownWhereverTheyArrive) {
  LongHistory h;
  const std::string want = h.a.text(h.text).value();
  const auto changes = h.a.get_changes({});
  ASSERT_GT(changes.size(), 40u);
  const auto bytes_of = [&](std::size_t from, std::size_t to) {
    Bytes out;
    for (std::size_t i = from; i < to; ++i)
      out.insert(out.end(), changes[i].raw_bytes().begin(), changes[i].raw_bytes().end());
    return out;
  };
  const auto twice = [](Bytes b) {
    const Bytes once = b;
    b.insert(b.end(), once.begin(), once.end());
    return b;
  };
  {
    SCOPED_TRACE("every change twice in one batch");
    AutoCommit doc;
    ASSERT_TRUE(doc.load_incremental(twice(h.all)));
    EXPECT_EQ(doc.text(h.text).value(), want);
    expect_holds_history_once(doc, h.a);
  }
  {
    SCOPED_TRACE("a save followed by every change it holds");
    Bytes bytes = h.a.save();
    bytes.insert(bytes.end(), h.all.begin(), h.all.end());
    auto doc = AutoCommit::load(bytes);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->text(h.text).value(), want);
    expect_holds_history_once(*doc, h.a);
  }
  {
    SCOPED_TRACE("changes one batch at a time, each batch repeating some seen long before and just before");
    AutoCommit doc;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      Bytes batch = bytes_of(i, i + 1);
      for (std::size_t back : {std::size_t{1}, std::size_t{17}, i})
        if (back <= i) {
          const Bytes old = bytes_of(i - back, i - back + 1);
          batch.insert(batch.begin(), old.begin(), old.end());
          batch.insert(batch.end(), old.begin(), old.end());
        }
      ASSERT_TRUE(doc.load_incremental(batch)) << i;
    }
    EXPECT_EQ(doc.text(h.text).value(), want);
    expect_holds_history_once(doc, h.a);
  }
  {
    SCOPED_TRACE("a document's own commits coming back, before and after it commits again");
    AutoCommit& doc = h.a;
    const Bytes before = doc.save();
    ASSERT_TRUE(doc.load_incremental(h.all));
    EXPECT_EQ(doc.save(), before);
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(doc.splice_text(h.text, 0, 0, "z"));
      ASSERT_TRUE(doc.commit().has_value());
      const auto last = doc.get_last_local_change();
      ASSERT_TRUE(last.has_value());
      ASSERT_TRUE(doc.load_incremental(twice(Bytes(last->raw_bytes().begin(), last->raw_bytes().end()))));
    }
    ASSERT_TRUE(doc.load_incremental(twice(h.all)));
    EXPECT_EQ(doc.get_changes({}).size(), changes.size() + 20);
    AutoCommit copy;
    ASSERT_TRUE(copy.load_incremental(doc.save()));
    expect_holds_history_once(copy, doc);
  }
}

// The edits of one script on a document of their own: typed runs, backspaces, deletes before
// the caret, rollbacks and commits, with a second document's transaction open alongside.
Bytes run_edit_script(std::uint64_t seed) {
  AutoCommit doc = AutoCommit().with_actor(actor_n(1 + seed % 7));
  AutoCommit side = AutoCommit().with_actor(actor_n(9));
  const ExId text = *doc.put_object(ExId(), Prop("text"), ObjType::Text);
  const ExId side_text = *side.put_object(ExId(), Prop("text"), ObjType::Text);
  doc.commit();
  side.commit();
  std::mt19937_64 rng(seed);
  std::size_t caret = 0;
  for (int step = 0; step < 400; ++step) {
    const std::size_t len = doc.text(text).value().size();
    caret = std::min(caret, len);
    const auto r = rng() % 12;
    if (r < 6) {
      const std::string typed(1 + rng() % 3, static_cast<char>('a' + step % 26));
      EXPECT_TRUE(doc.splice_text(text, caret, 0, typed));
      caret += typed.size();
    } else if (r < 8 && caret > 0) {
      const std::size_t n = std::min<std::size_t>(caret, 1 + rng() % 2);
      EXPECT_TRUE(doc.splice_text(text, caret - n, static_cast<std::ptrdiff_t>(n), ""));
      caret -= n;
    } else if (r == 8 && len > 0) {
      EXPECT_TRUE(doc.splice_text(text, rng() % len, 1, ""));
    } else if (r == 9) {
      EXPECT_TRUE(side.splice_text(side_text, 0, 0, "s"));
      if (rng() % 2) side.rollback();
      else side.commit();
    } else if (r == 10) {
      doc.rollback();
    } else {
      doc.commit();
    }
  }
  doc.commit();
  side.commit();
  Bytes out = doc.save();
  const Bytes side_bytes = side.save();
  out.insert(out.end(), side_bytes.begin(), side_bytes.end());
  return out;
}

// Documents on several threads edit and commit at once: each saves what the same edits save on
// one thread alone (a transaction takes over op lists its thread emptied, never another's).
TEST(AutoCommit, DocumentsOnSeveralThreadsCommitAsOnOne) {
  constexpr std::size_t kThreads = 4;
  std::vector<Bytes> alone(kThreads), together(kThreads);
  for (std::size_t t = 0; t < kThreads; ++t) alone[t] = run_edit_script(t);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { together[t] = run_edit_script(t); });
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < kThreads; ++t) EXPECT_EQ(together[t], alone[t]) << t;
}

// In every encoding, with characters wider than one unit: typing, backspaces of units that may
// split a character, deletes before the caret and rollbacks give the text a document whose
// every insert is searched (a map put in between drops its caret) gives; the caret stays
// where a search puts an insert.
TEST(AutoCommit, CaretThroughWideCharacterEditsReadsAsTheSearch) {
  const std::vector<std::string> pieces = {"a", "\xF0\x9F\x98\x80", "\xC3\xA9", "e\xCC\x81", "xy"};
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(e);
    AutoCommit doc = AutoCommit::new_with_encoding(static_cast<TextEncoding>(e)).with_actor(actor_n(1));
    AutoCommit searched = AutoCommit::new_with_encoding(static_cast<TextEncoding>(e)).with_actor(actor_n(1));
    const ExId text = *doc.put_object(ExId(), Prop("text"), ObjType::Text);
    ASSERT_EQ(*searched.put_object(ExId(), Prop("text"), ObjType::Text), text);
    doc.commit();
    searched.commit();
    std::mt19937_64 rng(11 + e);
    std::uint64_t caret = 0;
    for (int step = 0; step < 500; ++step) {
      const std::uint64_t len = doc.length(text);
      caret = std::min(caret, len);
      const auto r = rng() % 10;
      // The same edit on both; the searched one first loses its caret to a map put.
      const auto both = [&](std::uint64_t at, std::ptrdiff_t del, const std::string& s) {
        ASSERT_TRUE(searched.put(ExId(), Prop("drop"), ScalarValue::int_(step)));
        const auto a = doc.splice_text(text, at, del, s);
        const auto b = searched.splice_text(text, at, del, s);
        ASSERT_EQ(a.has_value(), b.has_value());
      };
      if (r < 5) {
        ASSERT_NO_FATAL_FAILURE(both(caret, 0, pieces[rng() % pieces.size()]));
        caret += doc.length(text) - len;
      } else if (r < 7 && caret > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(caret, 1 + rng() % 3);
        ASSERT_NO_FATAL_FAILURE(both(caret - n, static_cast<std::ptrdiff_t>(n), ""));
        caret -= std::min<std::uint64_t>(caret, len - doc.length(text));
      } else if (r == 7 && len > 0) {
        const std::uint64_t at = rng() % len;
        ASSERT_NO_FATAL_FAILURE(both(at, 1 + static_cast<std::ptrdiff_t>(rng() % 2), rng() % 2 ? "" : "\xF0\x9F\x98\x80"));
        if (at < caret) caret = at;
      } else if (r == 8) {
        doc.rollback();
        searched.rollback();
      } else {
        doc.commit();
        searched.commit();
      }
      ASSERT_EQ(doc.text(text).value(), searched.text(text).value()) << "step " << step;
      if (step % 5 == 0) {  // reading the op set commits: the other commits alike
        ASSERT_NO_FATAL_FAILURE(expect_caret_as_searched(doc, step));
        searched.commit();
      }
    }
    doc.commit();
    auto back = AutoCommit::load(doc.save());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text(text).value(), doc.text(text).value());
  }
}
// A splice whose index falls inside a wide character inserts behind that character and deletes
// from behind its own run: the new text survives, and the patches say where it went.
TEST(AutoCommit, ASpliceInsideAWideCharacterKeepsItsInsert) {
  const std::string smile = "\xF0\x9F\x98\x80";
  for (int e = 0; e < 4; ++e) {
    SCOPED_TRACE(e);
    const auto enc = static_cast<TextEncoding>(e);
    AutoCommit doc = AutoCommit::new_with_encoding(enc);
    const ExId text = *doc.put_object(ExId(), Prop("text"), ObjType::Text);
    ASSERT_TRUE(doc.splice_text(text, 0, 0, smile + "b"));
    doc.commit();
    doc.update_diff_cursor();
    hydrate::Value state = doc.hydrate();
    ASSERT_TRUE(doc.splice_text(text, 1, 1, "x"));
    EXPECT_EQ(doc.text(text).value(), smile + "x") << "the unit after the insert goes, the insert stays";
    for (const auto& p : doc.diff_incremental()) {
      auto err = test::apply_patch(state, p, enc);
      ASSERT_FALSE(err) << err->message() << " at " << patches::debug(p);
    }
    EXPECT_EQ(state, doc.hydrate());
    doc.commit();
    auto back = AutoCommit::load(doc.save());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text(text).value(), smile + "x");
  }
}
}  // namespace
}  // namespace plait
