// A counter in conflict with a value of another kind: an increment adds to the counter and
// hides the other value, as an overwrite would, at a map key and at a list element, whether
// the increment was made here or arrived by a merge, a batch of changes or a load.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/hydrate_patching.h"

namespace plait {
namespace {

using Bytes = std::vector<std::uint8_t>;

AutoCommit with_actor(std::uint8_t a) {
  AutoCommit d;
  d.set_actor(ActorId(std::vector<std::uint8_t>{a}));
  return d;
}

// A document holding counter 10 and "s" in conflict at one place, "s" the winner (its actor
// sorts last), with the history before the increment kept for the other paths.
struct Conflict {
  AutoCommit doc;
  ExId obj;
  Prop prop;
  Bytes base;  // the conflict alone, as a peer without the increment holds it
};

Conflict make_conflict(bool in_list) {
  AutoCommit start = with_actor(0x01);
  ExId obj;
  if (in_list) {
    obj = *start.put_object(ExId(), "list", ObjType::List);
    EXPECT_TRUE(start.insert(obj, 0, ScalarValue::int_(0)));
  }
  const Prop prop = in_list ? Prop(std::size_t{0}) : Prop("k");
  start.commit();
  AutoCommit a = start.fork();
  a.set_actor(ActorId(std::vector<std::uint8_t>{0x0A}));
  AutoCommit b = start.fork();
  b.set_actor(ActorId(std::vector<std::uint8_t>{0x0B}));
  EXPECT_TRUE(a.put(obj, prop, ScalarValue::counter(10)));
  EXPECT_TRUE(b.put(obj, prop, ScalarValue("s")));
  EXPECT_TRUE(a.merge(b));
  return Conflict{std::move(a), obj, prop, {}};
}

// The counter alone, at 15, by every reader.
void expect_counter_only(const AutoCommit& d, const ExId& obj, const Prop& prop, const std::string& what) {
  auto got = d.get(obj, prop);
  ASSERT_TRUE(got && *got) << what;
  ASSERT_TRUE((*got)->first.is_scalar()) << what;
  EXPECT_EQ((*got)->first.scalar(), ScalarValue::counter(15)) << what;
  auto all = d.get_all(obj, prop);
  ASSERT_TRUE(all) << what;
  EXPECT_EQ(all->size(), 1u) << what;
  EXPECT_EQ(d.length(obj), 1u) << what;
  std::vector<ScalarValue> values;
  auto it = d.values(obj);
  while (auto v = it.next()) values.push_back(v->first.scalar());
  EXPECT_EQ(values, std::vector<ScalarValue>{ScalarValue::counter(15)}) << what;
}

TEST(CounterConflict, AnIncrementHidesTheOtherValueByEveryPath) {
  for (bool in_list : {false, true}) {
    const std::string where = in_list ? "list element" : "map key";
    Conflict c = make_conflict(in_list);
    AutoCommit& a = c.doc;
    // The setup: both values show, the string wins.
    auto before = a.get(c.obj, c.prop);
    ASSERT_TRUE(before && *before);
    EXPECT_EQ((*before)->first.scalar(), ScalarValue("s"));
    EXPECT_EQ(a.get_all(c.obj, c.prop)->size(), 2u);
    AutoCommit peer = a.fork();
    peer.set_actor(ActorId(std::vector<std::uint8_t>{0x0C}));
    const auto heads_before = a.get_heads();
    const hydrate::Value hydrated_before = a.hydrate();

    ASSERT_TRUE(a.increment(c.obj, c.prop, 5));
    a.commit();
    expect_counter_only(a, c.obj, c.prop, where + ", local");

    // A save and a load, and a load of every change at once (one batch).
    auto loaded = AutoCommit::load(a.save());
    ASSERT_TRUE(loaded);
    expect_counter_only(*loaded, c.obj, c.prop, where + ", load");
    Bytes all;
    for (auto& ch : a.get_changes({})) all.insert(all.end(), ch.bytes().begin(), ch.bytes().end());
    AutoCommit batch;
    ASSERT_TRUE(batch.load_incremental(all));
    expect_counter_only(batch, c.obj, c.prop, where + ", batch");

    // A peer that holds the conflict takes the increment in.
    ASSERT_TRUE(peer.merge(a));
    expect_counter_only(peer, c.obj, c.prop, where + ", merge");

    // The diff across the increment turns the state before into the state after.
    hydrate::Value patched = hydrated_before;
    for (const auto& p : a.diff(heads_before, a.get_heads())) {
      auto err = test::apply_patch(patched, p, TextEncoding::UnicodeCodePoint);
      EXPECT_FALSE(err) << where << ": " << err->message();
    }
    EXPECT_EQ(test::without_conflicts(patched), test::without_conflicts(a.hydrate())) << where;
    EXPECT_EQ(a.save(), loaded->save()) << where;
  }
}

TEST(CounterConflict, RollingBackTheIncrementShowsTheConflictAgain) {
  for (bool in_list : {false, true}) {
    Conflict c = make_conflict(in_list);
    AutoCommit& a = c.doc;
    ASSERT_TRUE(a.increment(c.obj, c.prop, 5));
    EXPECT_EQ(a.rollback(), 1u);
    auto got = a.get(c.obj, c.prop);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->first.scalar(), ScalarValue("s"));
    EXPECT_EQ(a.get_all(c.obj, c.prop)->size(), 2u);
    EXPECT_EQ(a.length(c.obj), 1u);
  }
}

// Counters on both sides stay: an increment of one counter in conflict with another adds to
// both (each is its predecessor) and hides neither.
TEST(CounterConflict, TwoCountersInConflictBothTakeTheIncrement) {
  AutoCommit start = with_actor(0x01);
  start.commit();
  AutoCommit a = start.fork();
  a.set_actor(ActorId(std::vector<std::uint8_t>{0x0A}));
  AutoCommit b = start.fork();
  b.set_actor(ActorId(std::vector<std::uint8_t>{0x0B}));
  ASSERT_TRUE(a.put(ExId(), "k", ScalarValue::counter(10)));
  ASSERT_TRUE(b.put(ExId(), "k", ScalarValue::counter(1)));
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(a.increment(ExId(), "k", 5));
  auto all = a.get_all(ExId(), "k");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].first.scalar(), ScalarValue::counter(15));
  EXPECT_EQ((*all)[1].first.scalar(), ScalarValue::counter(6));
}

}  // namespace
}  // namespace plait
