// Applying batches of received changes: placement in maps, lists and text, the patches a batch
// logs, the intake's duplicate, readiness and queue rules, and hostile changes, each refused
// before anything is written.
#include "plait/engine/op_set2/change/batch_apply.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "plait/engine/autocommit.h"
#include "plait/engine/op_set2/change/batch_event_log.h"
#include "plait/engine/storage/raw_columns.h"
#include "plait/engine/storage/stored_lists.h"
#include "tests/engine/batch_doc.h"
#include "tests/engine/test_bytes.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::BatchDoc;
using test::ChangeWriter;
using test::dump;
using S = plait::ScalarValue;
namespace ev = patches::event;

const ActorId kA(std::vector<std::uint8_t>{0xaa});
const ActorId kB(std::vector<std::uint8_t>{0xbb});
const ActorId kC(std::vector<std::uint8_t>{0xcc});
const ActorId kD(std::vector<std::uint8_t>{0xdd});

std::string render(const BatchEvent& e) {
  std::ostringstream out;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ev::PutMap>) {
          out << "put " << v.key << "=" << v.value.to_string() << (v.conflict ? " conflict" : "");
        } else if constexpr (std::is_same_v<T, ev::PutSeq>) {
          out << "put @" << v.index << "=" << v.value.to_string() << (v.conflict ? " conflict" : "");
        } else if constexpr (std::is_same_v<T, ev::Insert>) {
          out << "insert @" << v.index << "=" << v.value.to_string() << (v.conflict ? " conflict" : "");
        } else if constexpr (std::is_same_v<T, ev::DeleteMap>) {
          out << "del " << v.key;
        } else if constexpr (std::is_same_v<T, ev::DeleteSeq>) {
          out << "del @" << v.index << "x" << v.num;
        } else if constexpr (std::is_same_v<T, ev::Splice>) {
          out << "splice @" << v.index << " " << v.text;
          for (const auto& m : v.marks) out << " " << m.name << "=" << m.value.to_string();
        } else if constexpr (std::is_same_v<T, ev::IncrementMap>) {
          out << "inc " << v.key << " " << v.n;
        } else if constexpr (std::is_same_v<T, ev::IncrementSeq>) {
          out << "inc @" << v.index << " " << v.n;
        } else if constexpr (std::is_same_v<T, ev::FlagConflictMap>) {
          out << "conflict " << v.key;
        } else if constexpr (std::is_same_v<T, ev::FlagConflictSeq>) {
          out << "conflict @" << v.index;
        } else {
          out << "mark @" << e.mark_index << "x" << e.mark_length;
          for (const auto& m : v.marks) out << " " << m.name << "=" << m.value.to_string();
        }
      },
      e.event);
  if (e.expose) out << " exposed";
  return out.str();
}

std::vector<std::string> rendered(const std::vector<BatchEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(render(e));
  return out;
}

// The visible values of a map key, oldest first.
std::vector<std::string> values(const BatchDoc& d, ObjId obj, const std::string& key) {
  std::vector<std::string> out;
  for (const Op& op : d.os.seek_ops_by_map_key(obj, key).ops) out.push_back(op.value.to_string());
  return out;
}

std::vector<std::string> list(const BatchDoc& d, ObjId obj) {
  std::vector<std::string> out;
  for (std::uint64_t i = 0; i < d.os.length(obj); ++i)
    out.push_back(d.os.seek_ops_by_index(obj, i, false).ops.back().value.to_string());
  return out;
}

// Applies one change to the document it was written against.
storage::Change commit(BatchDoc& d, ChangeWriter& w) {
  storage::Change c = w.finish();
  auto err = d.apply({c});
  EXPECT_FALSE(err) << err->message();
  return c;
}

ObjId obj_of(const BatchDoc& d, const storage::AuthoredId& id) {
  const auto& t = d.os.actors();
  const auto at = std::find(t.begin(), t.end(), id.actor) - t.begin();
  return ObjId{OpId{static_cast<std::uint32_t>(id.counter), static_cast<std::uint32_t>(at)}};
}

// ---- Maps and their patches ----

TEST(BatchApply, MapPatchesOfConcurrentWritesDeletesAndCounters) {
  struct Case {
    const char* name;
    std::function<void(BatchDoc& base, BatchDoc& fork, std::vector<storage::Change>& incoming)> edit;
    std::vector<std::string> events;
    std::vector<std::string> after;  // values of key "k" in the receiving document
  };
  const Case cases[] = {
      {"older concurrent write only flags a conflict",
       [](BatchDoc& base, BatchDoc& fork, std::vector<storage::Change>& in) {
         // kA's write has the smaller id: same counter, smaller actor.
         ChangeWriter wb(base, kB);
         wb.put(ObjId::root(), "k", S::int_(2));
         commit(base, wb);
         ChangeWriter wa(fork, kA);
         wa.put(ObjId::root(), "k", S::int_(1));
         in.push_back(commit(fork, wa));
       },
       {"conflict k"},
       {"1", "2"}},
      {"newer concurrent write replaces and conflicts",
       [](BatchDoc& base, BatchDoc& fork, std::vector<storage::Change>& in) {
         ChangeWriter wa(base, kA);
         wa.put(ObjId::root(), "k", S::int_(1));
         commit(base, wa);
         ChangeWriter wb(fork, kB);
         wb.put(ObjId::root(), "k", S::int_(2));
         in.push_back(commit(fork, wb));
       },
       {"put k=2 conflict"},
       {"1", "2"}},
      {"deleting the newest of two values shows the older again",
       [](BatchDoc& base, BatchDoc& fork, std::vector<storage::Change>& in) {
         ChangeWriter wa(base, kA);
         wa.put(ObjId::root(), "k", S::int_(1));
         in.push_back(commit(base, wa));
         ChangeWriter wb(fork, kB);
         wb.put(ObjId::root(), "k", S::int_(2));
         const auto b = commit(fork, wb);
         ASSERT_FALSE(base.apply({b}));
         ASSERT_FALSE(fork.apply({in.back()}));
         in.clear();
         // kC sees only kB's value and deletes it.
         BatchDoc c;
         ASSERT_FALSE(c.apply({b}));
         ChangeWriter wc(c, kC);
         wc.del(ObjId::root(), "k");
         in.push_back(commit(c, wc));
       },
       {"put k=1 exposed"},
       {"1"}},
      {"deleting the only value",
       [](BatchDoc& base, BatchDoc& fork, std::vector<storage::Change>& in) {
         ChangeWriter wa(base, kA);
         wa.put(ObjId::root(), "k", S::int_(1));
         const auto a = commit(base, wa);
         ASSERT_FALSE(fork.apply({a}));
         ChangeWriter wb(fork, kB);
         wb.del(ObjId::root(), "k");
         in.push_back(commit(fork, wb));
       },
       {"del k"},
       {}},
      {"two increments in one batch log their sum",
       [](BatchDoc& base, BatchDoc& fork, std::vector<storage::Change>& in) {
         ChangeWriter wa(base, kA);
         wa.put(ObjId::root(), "k", S::counter(10));
         const auto a = commit(base, wa);
         ASSERT_FALSE(fork.apply({a}));
         ChangeWriter w1(fork, kB);
         w1.inc(ObjId::root(), "k", 5);
         in.push_back(commit(fork, w1));
         ChangeWriter w2(fork, kB);
         w2.inc(ObjId::root(), "k", -2);
         in.push_back(commit(fork, w2));
       },
       {"inc k 3"},
       {"Counter: 13"}},
      {"a counter made and incremented in one batch shows its total once",
       [](BatchDoc&, BatchDoc& fork, std::vector<storage::Change>& in) {
         ChangeWriter wa(fork, kA);
         wa.put(ObjId::root(), "k", S::counter(10));
         in.push_back(commit(fork, wa));
         ChangeWriter w1(fork, kB);
         w1.inc(ObjId::root(), "k", 5);
         in.push_back(commit(fork, w1));
       },
       {"put k=Counter: 15"},
       {"Counter: 15"}},
      {"the difference from the lowest counter wraps",
       [](BatchDoc& base, BatchDoc& fork, std::vector<storage::Change>& in) {
         ChangeWriter wa(base, kA);
         wa.put(ObjId::root(), "k", S::counter(std::numeric_limits<std::int64_t>::min()));
         const auto a = commit(base, wa);
         ASSERT_FALSE(fork.apply({a}));
         ChangeWriter w1(fork, kB);
         w1.inc(ObjId::root(), "k", -1);
         in.push_back(commit(fork, w1));
       },
       {"inc k -1"},
       {"Counter: 9223372036854775807"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchDoc base, fork;
    std::vector<storage::Change> incoming;
    c.edit(base, fork, incoming);
    auto err = base.apply(incoming);
    ASSERT_FALSE(err) << err->message();
    EXPECT_EQ(rendered(base.events), c.events);
    EXPECT_EQ(values(base, ObjId::root(), "k"), c.after);
  }
}

TEST(BatchApply, NewMapIsFilledInTheSameBatchAtItsSortedPlace) {
  BatchDoc a, b;
  ChangeWriter w(a, kA);
  w.put(ObjId::root(), "z", S::int_(0));
  commit(a, w);
  ChangeWriter m(a, kA);
  const auto inner = m.make(ObjId::root(), "m", ObjType::Map);
  const auto make = commit(a, m);
  ChangeWriter f(a, kA);
  f.put(obj_of(a, inner), "x", S("y"));
  const auto fill = commit(a, f);
  // Received in one batch, the fill before the make: queued, then drained into the batch.
  ASSERT_FALSE(b.apply({fill, make, a.history.front()}));
  EXPECT_TRUE(b.q.empty());
  EXPECT_EQ(dump(a.os), dump(b.os));
  EXPECT_EQ(rendered(b.events), (std::vector<std::string>{"put m=map", "put z=0", "put x=\"y\""}));
  // Handed to a patch log, the events read as patches of the document.
  patches::PatchLog log;
  log_batch_events(b.events, log);
  ASSERT_EQ(log.events().size(), 3u);
  EXPECT_EQ(log.make_patches(b.os, nullptr).size(), 3u);
}

// ---- Sequences ----

struct ListFixture {
  BatchDoc a;
  storage::AuthoredId list;  // ids by actor index differ between replicas
  storage::Change made;
  ListFixture() {
    ChangeWriter w(a, kB);
    list = w.make(ObjId::root(), "l", ObjType::List);
    made = commit(a, w);
  }
  // A replica holding what a holds now.
  BatchDoc fork() {
    BatchDoc f;
    EXPECT_FALSE(f.apply(a.history));
    return f;
  }
};

TEST(BatchApply, ConcurrentInsertsFollowTheReplicatedOrder) {
  ListFixture fx;
  ChangeWriter w0(fx.a, kB);
  w0.insert(w0.obj(fx.list), 0, {S("x")}, false);
  commit(fx.a, w0);
  BatchDoc p = fx.fork(), q = fx.fork(), r = fx.fork(), s = fx.fork();
  // Three concurrent inserts after x, with counters 3 (kA), 3 (kC) and, after a longer
  // history, 4 (kD): the greatest id comes first.
  ChangeWriter wp(p, kC);
  wp.insert(wp.obj(fx.list), 1, {S("c")}, false);
  const auto pc = commit(p, wp);
  ChangeWriter wq(q, kA);
  wq.insert(wq.obj(fx.list), 1, {S("a")}, false);
  const auto qa = commit(q, wq);
  ChangeWriter wr(r, kD);
  wr.put(ObjId::root(), "pad", S::int_(0));
  commit(r, wr);
  ChangeWriter wr2(r, kD);
  wr2.insert(wr2.obj(fx.list), 1, {S("d")}, false);
  const auto rd = commit(r, wr2);
  ASSERT_FALSE(fx.a.apply({qa, pc}));
  EXPECT_EQ(list(fx.a, obj_of(fx.a, fx.list)), (std::vector<std::string>{"\"x\"", "\"c\"", "\"a\""}));
  // The existing "c" (id 3@kC) lies between the new "d" (4@kD) and "a" (3@kA).
  ASSERT_FALSE(s.apply({pc}));
  ASSERT_FALSE(s.apply({r.history[2], rd, qa}));
  EXPECT_EQ(list(s, obj_of(s, fx.list)), (std::vector<std::string>{"\"x\"", "\"d\"", "\"c\"", "\"a\""}));
  EXPECT_EQ(rendered(s.events),
            (std::vector<std::string>{"put pad=0", "insert @1=\"d\"", "insert @3=\"a\""}));
}

TEST(BatchApply, HeadInsertsGoBeforeOlderAndAfterNewerElements) {
  ListFixture fx;
  BatchDoc other = fx.fork();
  ChangeWriter w(fx.a, kB);
  w.insert(w.obj(fx.list), 0, {S("old")}, false);
  commit(fx.a, w);
  // Inserted at the head concurrently with a greater id (after a longer history): first.
  ChangeWriter pad(other, kA);
  pad.put(ObjId::root(), "pad", S::int_(0));
  const auto p = commit(other, pad);
  ChangeWriter h(other, kA);
  h.insert(h.obj(fx.list), 0, {S("n1"), S("n2")}, false);  // a chain in one change
  const auto chain = commit(other, h);
  BatchDoc mixed = fx.fork();
  ASSERT_FALSE(mixed.apply({p, chain}));
  EXPECT_EQ(list(mixed, obj_of(mixed, fx.list)), (std::vector<std::string>{"\"n1\"", "\"n2\"", "\"old\""}));
  // With a smaller id than the existing first element: after it.
  BatchDoc small = fx.fork();
  BatchDoc lone;
  ASSERT_FALSE(lone.apply({fx.made}));
  ChangeWriter h3(lone, kA);
  h3.insert(h3.obj(fx.list), 0, {S("s")}, false);
  const auto s = commit(lone, h3);
  ASSERT_FALSE(small.apply({s}));
  ASSERT_TRUE(small.events.size() == 1);
  EXPECT_EQ(list(small, obj_of(small, fx.list)), (std::vector<std::string>{"\"old\"", "\"s\""}));
}

TEST(BatchApply, DeleteAndConcurrentSetOfOneElement) {
  ListFixture fx;
  ChangeWriter w(fx.a, kB);
  w.insert(w.obj(fx.list), 0, {S("x"), S("y")}, false);
  commit(fx.a, w);
  BatchDoc p = fx.fork(), q = fx.fork(), one = fx.fork();
  ChangeWriter del(p, kA);
  del.remove(del.obj(fx.list), 0, false);
  const auto d = commit(p, del);
  ChangeWriter set(q, kC);
  set.set(set.obj(fx.list), 0, S("X"));
  const auto s = commit(q, set);
  ASSERT_FALSE(fx.a.apply({d, s}));
  // The set's greater id keeps the element; the delete removed only the old value.
  EXPECT_EQ(list(fx.a, obj_of(fx.a, fx.list)), (std::vector<std::string>{"\"X\"", "\"y\""}));
  EXPECT_EQ(rendered(fx.a.events), (std::vector<std::string>{"put @0=\"X\""}));
  ASSERT_FALSE(one.apply({d}));
  EXPECT_EQ(rendered(one.events), (std::vector<std::string>{"del @0x1"}));
  EXPECT_EQ(list(one, obj_of(one, fx.list)), (std::vector<std::string>{"\"y\""}));
}

TEST(BatchApply, NewElementWithItsOwnUpdateInOneBatch) {
  ListFixture fx;
  BatchDoc other = fx.fork();
  ChangeWriter w(fx.a, kB);
  w.insert(w.obj(fx.list), 0, {S("x")}, false);
  const auto ins = commit(fx.a, w);
  ChangeWriter u(fx.a, kB);
  u.set(u.obj(fx.list), 0, S("z"));
  const auto set = commit(fx.a, u);
  ASSERT_FALSE(other.apply({set, ins}));
  EXPECT_EQ(dump(other.os), dump(fx.a.os));
  EXPECT_EQ(list(other, obj_of(other, fx.list)), (std::vector<std::string>{"\"z\""}));
  EXPECT_EQ(rendered(other.events), (std::vector<std::string>{"insert @0=\"z\""}));
}

TEST(BatchApply, TextSplicesAndDeletesInUtf16Units) {
  BatchDoc a(TextEncoding::Utf16CodeUnit);
  ChangeWriter m(a, kA);
  const auto t = m.make(ObjId::root(), "t", ObjType::Text);
  commit(a, m);
  const ObjId text = obj_of(a, t);
  BatchDoc b(TextEncoding::Utf16CodeUnit);
  ASSERT_FALSE(b.apply(a.history));
  ChangeWriter w(a, kA);
  w.insert(text, 0, {S("a"), S("\xF0\x9F\x98\x80"), S("b")}, true);
  const auto typed = commit(a, w);
  ASSERT_FALSE(b.apply({typed}));
  // The three characters arrive as one run, logged as one splice.
  EXPECT_EQ(rendered(b.events), (std::vector<std::string>{"splice @0 a\xF0\x9F\x98\x80" "b"}));
  ChangeWriter d(a, kA);
  d.remove(text, 1, true);
  const auto cut = commit(a, d);
  ChangeWriter i(a, kA);
  i.insert(text, 1, {S("c")}, true);
  const auto typed2 = commit(a, i);
  ASSERT_FALSE(b.apply({cut, typed2}));
  // "c" goes after "a" and before the deleted emoji, which then starts one unit later.
  EXPECT_EQ(rendered(b.events), (std::vector<std::string>{"splice @1 c", "del @2x2"}));
  EXPECT_EQ(b.os.text(text), "acb");
  EXPECT_EQ(dump(a.os), dump(b.os));
}

// ---- Intake ----

// Every column, the derived ones (winner flags, visible widths, marks) included, holds the
// same items in both documents.
bool same_rows(const Plait& a, const Plait& b) {
  const auto& x = a.op_set().cols();
  const auto& y = b.op_set().cols();
  auto same = [](const auto& p, const auto& q) { return p.to_bytes() == q.to_bytes(); };
  return same(x.id_actor, y.id_actor) && same(x.id_ctr, y.id_ctr) && same(x.obj_actor, y.obj_actor) &&
         same(x.obj_ctr, y.obj_ctr) && same(x.key_actor, y.key_actor) && same(x.key_ctr, y.key_ctr) &&
         same(x.key_str, y.key_str) && same(x.succ_count, y.succ_count) && same(x.succ_actor, y.succ_actor) &&
         same(x.succ_ctr, y.succ_ctr) && same(x.insert, y.insert) && same(x.action, y.action) &&
         same(x.value_meta, y.value_meta) && same(x.value, y.value) && same(x.mark_name, y.mark_name) &&
         same(x.expand, y.expand) && same(x.index.text, y.index.text) && same(x.index.top, y.index.top) &&
         same(x.index.visible, y.index.visible) && same(x.index.inc, y.index.inc) &&
         same(x.index.mark.data(), y.index.mark.data());
}

// A batch landing at many places of a small document is written in one pass over the
// columns; it must leave the very rows one splice per change leaves: text with marks and
// deletes, conflicting map puts and counter increments.
TEST(BatchApply, ManyPlacesInOnePassMatchOneChangeAtATime) {
  AutoCommit base = AutoCommit().with_actor(kA);
  const ExId text = *base.put_object(ExId(), Prop("t"), ObjType::Text);
  const ExId map = *base.put_object(ExId(), Prop("m"), ObjType::Map);
  ASSERT_TRUE(base.splice_text(text, 0, 0, std::string(60, 'x')));
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(base.put(map, Prop("k" + std::to_string(k)), S::counter(k)));
  base.commit();
  AutoCommit other = base.fork().with_actor(kB);
  for (std::size_t i = 0; i < 40; ++i) {
    ASSERT_TRUE(other.splice_text(text, i * 2, i % 7 == 0 ? 1 : 0, "y"));
    if (i % 9 == 0) {
      ASSERT_TRUE(other.mark(text, marks::Mark{i, i + 3, "b", S::boolean(true)}, transaction::ExpandMark::After));
    }
    const Prop key("k" + std::to_string(i % 10));
    ASSERT_TRUE(i % 2 ? other.put(map, key, S::int_(static_cast<std::int64_t>(i))) : other.increment(map, key, 2));
    other.commit();
  }
  // Concurrent puts here make conflicts, where visible and winning rows differ: with the
  // higher counters (after a long splice elsewhere) they win over the batch's puts.
  const ExId pad = *base.put_object(ExId(), Prop("pad"), ObjType::Text);
  ASSERT_TRUE(base.splice_text(pad, 0, 0, std::string(300, 'p')));
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(base.put(map, Prop("k" + std::to_string(k)), S::str("mine")));
  base.commit();
  const auto changes = other.document().get_changes({});

  Plait batched = base.document().fork();
  patches::PatchLog batch_log;
  ASSERT_TRUE(batched.apply_changes_log_patches(changes, batch_log));
  Plait single = base.document().fork();
  for (const auto& c : changes) {
    patches::PatchLog log;
    ASSERT_TRUE(single.apply_changes_log_patches({c}, log));
  }
  EXPECT_EQ(*batched.text_for(text), *other.text(text));
  EXPECT_EQ(batched.save_with_options(false, true), single.save_with_options(false, true));
  EXPECT_TRUE(same_rows(batched, single));
}

// Without a patch log the batch works out no patches, but the winner flags it settles on the
// way (a value hidden by a later one, in a key, an element or a new element) must not change:
// a paste, typing at several places, a new list element set twice in its own change, and
// concurrent puts, with and without a log.
TEST(BatchApply, WithoutAPatchLogTheRowsAreTheSame) {
  AutoCommit base = AutoCommit().with_actor(kA);
  const ExId text = *base.put_object(ExId(), Prop("t"), ObjType::Text);
  const ExId list = *base.put_object(ExId(), Prop("l"), ObjType::List);
  ASSERT_TRUE(base.splice_text(text, 0, 0, "hello world"));
  ASSERT_TRUE(base.put(ExId(), Prop("k"), S::int_(0)));
  base.commit();
  AutoCommit other = base.fork().with_actor(kB);
  ASSERT_TRUE(other.splice_text(text, 5, 0, std::string(500, 'p')));
  other.commit();
  for (std::size_t at : {0, 3, 200, 511}) {
    ASSERT_TRUE(other.splice_text(text, at, 1, "ty"));
    other.commit();
  }
  ASSERT_TRUE(other.insert(list, 0, S::int_(1)));
  ASSERT_TRUE(other.put(list, Prop(std::size_t{0}), S::int_(2)));
  ASSERT_TRUE(other.put(list, Prop(std::size_t{0}), S::int_(3)));
  ASSERT_TRUE(other.put(ExId(), Prop("k"), S::int_(1)));
  other.commit();
  ASSERT_TRUE(base.put(ExId(), Prop("k"), S::int_(2)));
  ASSERT_TRUE(base.splice_text(text, 2, 0, "mine"));
  base.commit();
  const auto changes = other.document().get_changes({});

  Plait logged = base.document().fork();
  patches::PatchLog log;
  ASSERT_TRUE(logged.apply_changes_log_patches(changes, log));
  EXPECT_FALSE(log.make_patches(logged.op_set(), nullptr).empty());
  Plait quiet = base.document().fork();
  auto none = patches::PatchLog::inactive();
  ASSERT_TRUE(quiet.apply_changes_log_patches(changes, none));
  EXPECT_TRUE(same_rows(logged, quiet));
  EXPECT_EQ(*quiet.text_for(text), *logged.text_for(text));
  EXPECT_EQ(quiet.save_with_options(false, true), logged.save_with_options(false, true));
}

TEST(BatchIntake, DuplicatesAreSkippedAndReusedSeqsStop) {
  BatchDoc a;
  ChangeWriter w1(a, kA);
  w1.put(ObjId::root(), "x", S::int_(1));
  const auto c1 = commit(a, w1);
  // The same change twice, and again once applied: nothing happens.
  BatchDoc b;
  ASSERT_FALSE(b.apply({c1, c1}));
  ASSERT_FALSE(b.apply({c1}));
  EXPECT_EQ(b.history.size(), 1u);
  EXPECT_TRUE(b.events.empty());

  // Two different changes with one actor and seq: the first is applied, the second stops.
  BatchDoc fresh;
  ChangeWriter w2(fresh, kA);
  w2.put(ObjId::root(), "x", S::int_(2));
  const auto other_seq1 = w2.finish();
  ChangeWriter w3(a, kA);
  w3.put(ObjId::root(), "y", S::int_(3));
  const auto c2 = commit(a, w3);
  BatchDoc c;
  auto err = c.apply({c1, other_seq1, c2});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, BatchIntakeError::Kind::DuplicateSeqNumber);
  EXPECT_EQ(err->message(), "duplicate seq 1 found for actor aa");
  EXPECT_EQ(c.history.size(), 1u);
  // A seq the document already holds for the actor.
  err = b.apply({other_seq1});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "duplicate seq 1 found for actor aa");
  EXPECT_EQ(values(b, ObjId::root(), "x"), (std::vector<std::string>{"1"}));
}

TEST(BatchIntake, ChangesWaitUntilDependenciesAndEarlierSeqsArrive) {
  BatchDoc a;
  std::vector<storage::Change> cs;
  for (int i = 0; i < 4; ++i) {
    ChangeWriter w(a, i % 2 ? kB : kA);
    w.put(ObjId::root(), "k", S::int_(i));
    cs.push_back(commit(a, w));
  }
  // kA seq 2 (cs[2]) arrives alone; kB seq 2 (cs[3]) before its seq 1.
  BatchDoc b;
  ASSERT_FALSE(b.apply({cs[2]}));
  ASSERT_FALSE(b.apply({cs[3]}));
  EXPECT_EQ(b.q.size(), 2u);
  EXPECT_TRUE(b.history.empty());
  ASSERT_FALSE(b.apply({cs[1]}));
  EXPECT_EQ(b.q.size(), 3u);
  ASSERT_FALSE(b.apply({cs[0]}));
  EXPECT_TRUE(b.q.empty());
  EXPECT_EQ(dump(a.os), dump(b.os));

  // A seq gap with every dependency present waits too, instead of reaching the graph.
  BatchDoc gap;
  ChangeWriter w(gap, kC);
  w.put(ObjId::root(), "g", S::int_(1));
  w.meta().seq = 3;
  ASSERT_FALSE(gap.apply({w.finish()}));
  EXPECT_EQ(gap.q.size(), 1u);
  EXPECT_TRUE(gap.history.empty());
}

// The cap counts what a waiting change takes in memory, and a change that does not fit pushes
// out the longest waiting ones: a flood of changes that never become ready cannot shut out
// later arrivals, and what was pushed out is taken again when it comes again.
TEST(BatchIntake, QueueIsCappedInMemoryAndMakesRoomForNewArrivals) {
  BatchDoc a;
  std::vector<storage::Change> cs;
  for (int i = 0; i < 3; ++i) {
    ChangeWriter w(a, kA);
    w.put(ObjId::root(), "k", S::int_(i));
    cs.push_back(commit(a, w));
  }
  // A small change takes far more than its bytes once parsed and indexed.
  EXPECT_GT(ChangeQueue::footprint(cs[1]), cs[1].bytes().size() + 500);

  BatchDoc b(TextEncoding::UnicodeCodePoint, ChangeQueue::footprint(cs[1]) + 1);
  ASSERT_FALSE(b.apply({cs[1]}));
  ASSERT_FALSE(b.apply({cs[2]}));  // pushes out cs[1]
  EXPECT_EQ(b.q.size(), 1u);
  EXPECT_TRUE(b.q.contains(cs[2].hash()));
  ASSERT_FALSE(b.apply({cs[0]}));
  EXPECT_EQ(b.history.size(), 1u);
  ASSERT_FALSE(b.apply({cs[1]}));  // sent again: both apply
  EXPECT_TRUE(b.q.empty());
  EXPECT_EQ(b.history.size(), 3u);
  EXPECT_EQ(b.q.bytes(), 0u);

  // A change larger than the whole cap can never wait.
  BatchDoc tiny(TextEncoding::UnicodeCodePoint, 16);
  auto err = tiny.apply({cs[1]});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, BatchIntakeError::Kind::MissingDeps);
  EXPECT_TRUE(tiny.q.empty());
}

// A flood of never-ready changes from many actors fills the queue to its cap and no further,
// and an honest change that arrives after the flood still waits and applies.
TEST(BatchIntake, AFloodOfWaitingChangesKeepsTheQueueBoundedAndHonestChangesIn) {
  const std::size_t cap = 256u << 10;
  BatchDoc b(TextEncoding::UnicodeCodePoint, cap);
  ChangeHash missing;
  missing.bytes.fill(0x5a);
  for (int i = 0; i < 3000; ++i) {
    BatchDoc scratch;
    const ActorId actor(std::vector<std::uint8_t>{0x11, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    ChangeWriter w(scratch, actor);
    w.meta().dependencies = {missing};
    w.put(ObjId::root(), "x", S::int_(i));
    ASSERT_FALSE(b.apply({w.finish()})) << i;
  }
  EXPECT_LE(b.q.bytes(), cap);
  EXPECT_LT(b.q.size(), 3000u);

  BatchDoc a;
  ChangeWriter w0(a, kA);
  w0.put(ObjId::root(), "k", S::int_(0));
  const auto c0 = commit(a, w0);
  ChangeWriter w1(a, kA);
  w1.put(ObjId::root(), "k", S::int_(1));
  const auto c1 = commit(a, w1);
  ASSERT_FALSE(b.apply({c1}));
  ASSERT_FALSE(b.apply({c0}));
  EXPECT_EQ(b.history.size(), 2u);
  EXPECT_EQ(values(b, ObjId::root(), "k"), std::vector<std::string>{"1"});
}

// Taking a queued change moves the last one into its slot, and saves write the queue in slot
// order: with A, B, C queued and only A made ready, the queue reads C, B.
TEST(BatchIntake, TakingAQueuedChangeMovesTheLastIntoItsSlot) {
  BatchDoc a;
  std::vector<storage::Change> first, second;
  for (const ActorId& actor : {kA, kB, kC}) {
    ChangeWriter w1(a, actor);
    w1.put(ObjId::root(), "k", S::int_(1));
    first.push_back(commit(a, w1));
    ChangeWriter w2(a, actor);
    w2.put(ObjId::root(), "k", S::int_(2));
    second.push_back(commit(a, w2));
  }
  BatchDoc b;
  ASSERT_FALSE(b.apply(second));  // A, B, C each wait for their actor's first change
  ASSERT_FALSE(b.apply({first[0]}));
  const auto queued = b.q.changes();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]->hash(), second[2].hash());
  EXPECT_EQ(queued[1]->hash(), second[1].hash());
  EXPECT_EQ(b.history.size(), 2u);
  ASSERT_FALSE(b.apply({first[2], first[1]}));
  EXPECT_TRUE(b.q.empty());
  EXPECT_EQ(b.history.size(), 6u);
}

TEST(BatchIntake, ActorsWithoutChangesAreRemovedFirst) {
  BatchDoc a;
  a.os.add_actor(kC);  // an actor of a transaction that never committed
  ChangeWriter w(a, kB);
  w.put(ObjId::root(), "k", S::int_(1));
  ASSERT_FALSE(a.apply({w.finish()}));
  EXPECT_EQ(a.os.actors(), (std::vector<ActorId>{kB}));
  EXPECT_EQ(values(a, ObjId::root(), "k"), (std::vector<std::string>{"1"}));
}

// ---- Hostile changes ----

// A change chunk from raw data after the frame.
storage::Change parse(const std::vector<std::uint8_t>& data) {
  const auto chunk = storage::write_chunk(storage::ChunkType::Change, data);
  auto parsed = storage::parse_change_chunk(plait::parse::Input(chunk));
  STRATA_CHECK(parsed.has_value(), "a change chunk that parses");
  return std::move(parsed->value).into_owned();
}

TEST(BatchIntake, HostileChangesAreRefusedBeforeAnythingIsWritten) {
  // The base: a map m, a list l with one element, a table t, and a value at root "k".
  BatchDoc base;
  ChangeWriter w(base, kA);
  w.make(ObjId::root(), "m", ObjType::Map);
  w.make(ObjId::root(), "l", ObjType::List);
  w.make(ObjId::root(), "t", ObjType::Table);
  w.put(ObjId::root(), "k", S::int_(1));
  commit(base, w);
  const ObjId lst{OpId{2, 0}};
  ChangeWriter w2(base, kA);
  w2.insert(lst, 0, {S("e")}, false);
  commit(base, w2);
  const storage::AuthoredId elem{5, kA}, k_op{4, kA};

  using Edit = std::function<void(ChangeWriter&)>;
  auto op = [](ChangeWriter& cw, std::optional<storage::AuthoredId> obj,
               std::variant<std::string, storage::ListHead, storage::AuthoredId> key, Action a,
               std::vector<storage::AuthoredId> pred, bool insert = false) {
    storage::AuthoredOp o;
    o.obj = obj;
    o.key = std::move(key);
    o.action = static_cast<std::uint64_t>(a);
    o.val = a == Action::Set ? S::int_(9) : S();
    o.pred = std::move(pred);
    o.insert = insert;
    cw.ops().push_back(std::move(o));
  };
  const storage::AuthoredId m_id{1, kA}, l_id{2, kA}, t_id{3, kA}, ghost{99, kA};
  const storage::AuthoredId not_elem{4, kA}, not_elem2{1, kA};
  struct Row {
    const char* reason;
    Edit edit;
  };
  const Row rows[] = {
      {"an op on an object nobody made", [&](ChangeWriter& c) { op(c, ghost, "x", Action::Set, {}); }},
      // A table is keyed as a map is.
      {"an element key in a map", [&](ChangeWriter& c) { op(c, t_id, elem, Action::Set, {}); }},
      {"an op on an object nobody made", [&](ChangeWriter& c) { op(c, k_op, "x", Action::Set, {}); }},
      {"an insert after an element that exists nowhere",
       [&](ChangeWriter& c) { op(c, l_id, not_elem, Action::Set, {}, true); }},
      {"an update of an element that exists nowhere",
       [&](ChangeWriter& c) { op(c, l_id, not_elem2, Action::Set, {}); }},
      // The element is the change's own, made in another list.
      {"an insert after an element that exists nowhere",
       [&](ChangeWriter& c) {
         const auto made = c.next_id();
         op(c, std::nullopt, "n", Action::MakeList, {});
         const auto inside = c.next_id();
         op(c, made, storage::ListHead{}, Action::Set, {}, true);
         op(c, l_id, inside, Action::Set, {}, true);
       }},
      {"a map key in a sequence", [&](ChangeWriter& c) { op(c, l_id, "x", Action::Set, {}); }},
      {"an element key in a map", [&](ChangeWriter& c) { op(c, m_id, elem, Action::Set, {}); }},
      {"a predecessor that exists nowhere",
       [&](ChangeWriter& c) { op(c, std::nullopt, "k", Action::Set, {{3, kB}}); }},
      {"a predecessor in another object",
       [&](ChangeWriter& c) { op(c, m_id, "k", Action::Set, {k_op}); }},
      {"a predecessor of another key",
       [&](ChangeWriter& c) { op(c, std::nullopt, "other", Action::Set, {k_op}); }},
      {"a predecessor not older than its op",
       [&](ChangeWriter& c) { op(c, std::nullopt, "k", Action::Set, {{7, kA}}); }},
      {"an insert with predecessors",
       [&](ChangeWriter& c) { op(c, l_id, elem, Action::Set, {elem}, true); }},
      {"a delete without predecessors",
       [&](ChangeWriter& c) { op(c, std::nullopt, "k", Action::Delete, {}); }},
      {"a change starting below its dependencies' ops",
       [&](ChangeWriter& c) {
         op(c, std::nullopt, "k", Action::Set, {k_op});
         c.meta().start_op = 5;
       }},
      {"a change without ops not starting after its dependencies' ops",
       [&](ChangeWriter& c) { c.meta().start_op = 9; }},
  };
  const std::string before = dump(base.os);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    BatchDoc d;
    ASSERT_FALSE(d.apply(base.history));
    // A good change of kB in the same list is applied all the same.
    ChangeWriter good(d, kB);
    good.put(ObjId::root(), "good", S::int_(1));
    const auto g = good.finish();
    ChangeWriter bad(d, kC);
    row.edit(bad);
    auto err = d.apply({g, bad.finish()});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, BatchIntakeError::Kind::InvalidChange);
    EXPECT_EQ(err->rejection.reason, row.reason);
    EXPECT_EQ(values(d, ObjId::root(), "good"), (std::vector<std::string>{"1"}));
    EXPECT_EQ(d.history.size(), base.history.size() + 1);
    EXPECT_EQ(d.os.actors(), (std::vector<ActorId>{kA, kB}));
    // Without the good change, the document is exactly as before.
    BatchDoc e;
    ASSERT_FALSE(e.apply(base.history));
    ChangeWriter bad2(e, kC);
    row.edit(bad2);
    ASSERT_TRUE(e.apply({bad2.finish()}));
    EXPECT_EQ(dump(e.os), before);
    EXPECT_TRUE(e.events.empty());
    EXPECT_TRUE(e.q.empty());
  }
}

TEST(BatchIntake, AnActorKnownNowhereIsRefused) {
  BatchDoc d;
  ChangeWriter w(d, kA);
  // A predecessor of kB, which has no change in the document or the batch.
  storage::AuthoredOp op;
  op.key = std::string("k");
  op.action = static_cast<std::uint64_t>(Action::Set);
  op.val = S::int_(1);
  op.pred = {{1, kB}};
  w.ops().push_back(op);
  w.meta().start_op = 2;
  auto err = d.apply({w.finish()});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rejection.reason, "an actor with no change in the document or batch");
  EXPECT_TRUE(d.os.actors().empty());
  EXPECT_EQ(d.os.len(), 0u);
}

// A change of kA written as given: its other actors in the given order and its ops' actor
// numbers as they stand, whether or not the encoder would write them so. It depends on base's
// heads and follows the op counters base holds.
storage::Change written_as_given(const BatchDoc& base, std::vector<ActorId> others, std::vector<storage::StoredOp> ops) {
  std::vector<std::uint8_t> columns;
  const storage::ChangeOpsColumns cols = storage::encode_change_op_columns(ops, columns);
  std::vector<std::uint8_t> body;
  storage::write_change_hashes(body, base.head_list());
  storage::write_actor_id(body, kA);
  write_uleb128(body, 1);
  write_uleb128(body, base.max_op_all + 1);
  write_sleb128(body, 0);
  write_uleb128(body, 0);
  write_uleb128(body, others.size());
  for (const auto& a : others) storage::write_actor_id(body, a);
  storage::RawColumns(cols.specs()).write(body);
  body.insert(body.end(), columns.begin(), columns.end());
  return parse(body);
}

// Changes whose other actors the encoder would list or number differently are refused; those it
// would write the same are taken, also with several predecessors per op.
TEST(BatchIntake, OtherActorsMustBeListedAsTheEncoderListsThem) {
  BatchDoc base;
  for (const ActorId& a : {kB, kC}) {
    ChangeWriter w(base, a);
    w.put(ObjId::root(), "k", S::int_(1));
    ASSERT_FALSE(base.apply({w.finish()}));
  }
  const std::uint32_t b_ctr = 1, c_ctr = 2;
  // A put of k naming the given (counter, local actor) predecessors.
  auto put = [](std::vector<OpId> pred) {
    storage::StoredOp op;
    op.obj = ObjId::root();
    op.key = std::string("k");
    op.action = static_cast<std::uint64_t>(Action::Set);
    op.val = S::int_(7);
    op.pred = std::move(pred);
    return op;
  };
  struct Row {
    const char* name;
    std::vector<ActorId> others;
    std::vector<storage::StoredOp> ops;
    bool taken;
  };
  const Row rows[] = {
      {"both named, in byte order", {kB, kC}, {put({OpId{b_ctr, 1}, OpId{c_ctr, 2}})}, true},
      {"one named per op", {kB, kC}, {put({OpId{b_ctr, 1}}), put({OpId{c_ctr, 2}})}, true},
      {"out of byte order", {kC, kB}, {put({OpId{b_ctr, 2}, OpId{c_ctr, 1}})}, false},
      {"one listed, none named", {kB}, {}, false},
      {"its own actor listed", {kA}, {put({})}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BatchDoc d = base;
    auto err = d.apply({written_as_given(base, row.others, row.ops)});
    if (row.taken) {
      EXPECT_FALSE(err) << (err ? err->message() : "");
      EXPECT_EQ(d.history.size(), 3u);
    } else {
      ASSERT_TRUE(err);
      EXPECT_EQ(err->kind, BatchIntakeError::Kind::InvalidChange);
      EXPECT_EQ(d.history.size(), 2u);
    }
  }
}

TEST(BatchIntake, NonCanonicalChangesAreRefused) {
  using test::hex;
  // No deps, actor aa, seq 1, start op 1, time 0, no message, no other actors, no columns.
  const auto canonical = parse(hex("00 01 aa 01 01 00 00 00 00"));
  BatchDoc ok;
  ASSERT_FALSE(ok.apply({canonical}));
  EXPECT_EQ(ok.history.size(), 1u);
  struct Row {
    const char* name;
    const char* data;
  };
  const Row rows[] = {
      {"a stray other actor", "00 01 aa 01 01 00 00 01 01 cc 00"},
      {"an overlong seq", "00 01 aa 81 00 01 00 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto data = hex(row.data);
    const auto chunk = storage::write_chunk(storage::ChunkType::Change, data);
    auto parsed = storage::parse_change_chunk(plait::parse::Input(chunk));
    if (!parsed) continue;  // refused by the parser already
    BatchDoc d;
    std::vector<storage::Change> one;
    one.push_back(std::move(parsed->value).into_owned());
    auto err = d.apply(std::move(one));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, BatchIntakeError::Kind::InvalidChange);
    EXPECT_TRUE(d.history.empty());
    EXPECT_TRUE(d.q.empty());
  }
}

}  // namespace
}  // namespace plait
