// A received change whose ops reach the largest op counter would leave the document unable to
// make another op: every intake path refuses it, changes nothing, and local writes go on.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/sync_driver_state.h"
#include "plait/engine/sync/message.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kTop = 0xFFFFFFFFull;

Bytes change_bytes(std::uint64_t start_op, std::size_t ops) {
  auto c = test::make_change(test::actor_n(7), 1, start_op, {}, ops);
  return Bytes(c.bytes().begin(), c.bytes().end());
}

AutoCommit written() {
  AutoCommit d;
  EXPECT_TRUE(d.put(ExId(), "mine", ScalarValue::int_(1)));
  d.commit();
  return d;
}

// The document is as it was and still takes writes.
void expect_untouched(AutoCommit& d, const Bytes& saved_before) {
  EXPECT_EQ(d.save(), saved_before);
  EXPECT_TRUE(d.put(ExId(), "after", ScalarValue::int_(2)));
  EXPECT_TRUE(d.commit().has_value());
}

TEST(CounterRoomIntake, ChangesReachingTheLargestCounterAreRefused) {
  struct Case {
    std::uint64_t start_op;
    std::size_t ops;
    bool taken;
  };
  const std::vector<Case> cases = {
      {kTop - 1, 1, true},  // one counter left for the next local op
      {kTop, 1, false},
      {kTop - 2, 3, false},
  };
  for (const auto& c : cases) {
    const Bytes bytes = change_bytes(c.start_op, c.ops);
    EXPECT_LT(bytes.size(), 100u);
    for (bool empty : {false, true}) {
      AutoCommit d = empty ? AutoCommit() : written();
      const Bytes before = d.save();
      auto r = d.load_incremental(bytes);
      if (c.taken) {
        EXPECT_TRUE(r) << c.start_op;
        // Its one op leaves room for exactly one local op.
        EXPECT_TRUE(d.put(ExId(), "after", ScalarValue::int_(2)));
        EXPECT_TRUE(d.commit().has_value());
        continue;
      }
      ASSERT_FALSE(r) << c.start_op;
      EXPECT_NE(r.error().message().find("leaving no op counter"), std::string::npos) << r.error().message();
      expect_untouched(d, before);
    }
  }
}

TEST(CounterRoomIntake, ASyncMessageCarryingSuchAChangeIsRefused) {
  AutoCommit d = written();
  const Bytes before = d.save();
  auto c = test::make_change(test::actor_n(7), 1, kTop, {}, 1);
  sync::Message m;
  m.heads = {c.hash()};
  m.changes = {Bytes(c.bytes().begin(), c.bytes().end())};
  sync::State state;
  auto r = d.sync().receive_sync_message(state, m);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("leaving no op counter"), std::string::npos) << r.error().message();
  expect_untouched(d, before);
}

// A document that spent its last counter itself still opens from its own saved bytes; taken
// in by another document, its last change is refused like any change that would do the same
// (a document with history takes the changes before it, as for any refused change).
TEST(CounterRoomIntake, ASavedDocumentAtTheLargestCounterOpensButIsNotTakenIn) {
  AutoCommit full;
  ASSERT_TRUE(full.load_incremental(change_bytes(kTop - 1, 1)));
  ASSERT_TRUE(full.put(ExId(), "last", ScalarValue::int_(1)));
  full.commit();
  const Bytes saved = full.save();
  auto opened = AutoCommit::load(saved);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->get_heads(), full.get_heads());

  AutoCommit empty;
  const Bytes before = empty.save();
  auto r = empty.load_incremental(saved);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("leaving no op counter"), std::string::npos) << r.error().message();
  expect_untouched(empty, before);

  AutoCommit d = written();
  r = d.load_incremental(saved);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("leaving no op counter"), std::string::npos) << r.error().message();
  EXPECT_TRUE(d.put(ExId(), "after", ScalarValue::int_(2)));
  EXPECT_TRUE(d.commit().has_value());
}

}  // namespace
}  // namespace plait
