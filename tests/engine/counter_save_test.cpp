// Counters and their increments survive a save and a load, in lists and in maps.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"

namespace plait {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Loads the output of both save forms and compares heads, values and a fresh save. The last check
// holds the reloaded document to doc.save() even when the bytes came from save_nocompress(). A
// failed ASSERT here leaves only this helper, and the caller goes on.
void expect_round_trip(AutoCommit& doc, const std::string& what) {
  for (const Bytes& bytes : {doc.save(), doc.save_nocompress()}) {
    auto back = AutoCommit::load(bytes);
    ASSERT_TRUE(back) << what << ": " << back.error().message();
    EXPECT_EQ(back->get_heads(), doc.get_heads()) << what;
    EXPECT_EQ(back->hydrate(), doc.hydrate()) << what;
    EXPECT_EQ(back->save(), doc.save()) << what;
  }
}

// No commit is called before the helper saves, so the list, both counters and the increment belong
// to one transaction, with the append made after the increment.
TEST(CounterSave, AnIncrementedCounterInAListThenAnAppend) {
  AutoCommit doc;
  auto list = doc.put_object(ExId(), "list", ObjType::List);
  ASSERT_TRUE(list);
  ASSERT_TRUE(doc.insert(*list, 0, ScalarValue::counter(10)));
  ASSERT_TRUE(doc.increment(*list, std::size_t{0}, 1));
  ASSERT_TRUE(doc.insert(*list, 1, ScalarValue::counter(21)));
  expect_round_trip(doc, "one transaction");
  auto got = doc.get(*list, std::size_t{0});
  ASSERT_TRUE(got && *got);
  // The increment is folded into current: 10 + 1 = 11.
  EXPECT_EQ((*got)->first.scalar().as_counter().current, 11);
}

// Random edits of a list and a map holding counters, some incremented, some overwritten or
// deleted, over several commits and two actors; every state saves and loads back the same.
TEST(CounterSave, RandomListsAndMapsWithCounters) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    // Draws from 0 to n - 1, so n must be at least 1; with 0 the upper bound would wrap to the
    // largest 64-bit value. The list cases therefore test len first.
    auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
    AutoCommit doc;
    auto list = doc.put_object(ExId(), "list", ObjType::List);
    auto map = doc.put_object(ExId(), "map", ObjType::Map);
    ASSERT_TRUE(list && map);
    // Forked only after both objects exist, so the same two ids work in either copy.
    AutoCommit other = doc.fork();
    for (int step = 0; step < 40; ++step) {
      AutoCommit& d = pick(4) == 0 ? other : doc;
      const std::uint64_t len = d.length(*list);
      const std::string key = "k" + std::to_string(pick(4));
      bool ok = true;
      switch (pick(7)) {
        case 0:
        case 1:
          ok = bool(d.insert(*list, pick(len + 1), ScalarValue::counter(std::int64_t(pick(50)))));
          break;
        case 2:
          // The amount runs from -4 to 4. No kind check is needed, since this list only ever
          // receives counters.
          if (len > 0) ok = bool(d.increment(*list, pick(len), std::int64_t(pick(9)) - 4));
          break;
        case 3:
          if (len > 0) ok = bool(pick(2) ? d.delete_(*list, pick(len))
                                         : d.put(*list, pick(len), ScalarValue::counter(7)));
          break;
        case 4:
          ok = bool(d.put(*map, key, ScalarValue::counter(std::int64_t(pick(50)))));
          break;
        case 5:
          // The key may not be set yet in this copy; the step then does nothing and ok stays true.
          if (auto v = d.get(*map, key); v && *v && (*v)->first.is_scalar() &&
                                         (*v)->first.scalar().kind() == ScalarKind::Counter)
            ok = bool(d.increment(*map, key, std::int64_t(pick(9)) - 4));
          break;
        case 6:
          if (pick(3) == 0) {
            ASSERT_TRUE(doc.merge(other));
            ASSERT_TRUE(other.merge(doc));
          } else {
            d.commit();
          }
          break;
      }
      ASSERT_TRUE(ok) << "seed " << seed << " step " << step;
      // Checks doc after steps 9, 19, 29 and 39.
      if (step % 10 == 9) expect_round_trip(doc, "seed " + std::to_string(seed) + " step " + std::to_string(step));
    }
    // Merging both ways gives each copy the other's edits before both are checked.
    ASSERT_TRUE(doc.merge(other));
    ASSERT_TRUE(other.merge(doc));
    expect_round_trip(doc, "seed " + std::to_string(seed));
    expect_round_trip(other, "other, seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace plait
