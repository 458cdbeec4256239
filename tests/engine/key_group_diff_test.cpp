/*
 * Checks that an iterator moved to another object's rows by shift_next yields what an iterator
 * made for those rows would. shift_next both moves and returns the first item found there, so the
 * callers take that item before going on with next(). ListDiff is compared with fresh walks of a
 * random document under random clocks; ListRange and MapRange are compared with items written out
 * by hand, covering a window, a conflict, a deleted key and ranges beyond the last row.
 */
#include "plait/engine/iter/key_group_diff.h"

#include <gtest/gtest.h>

#include "plait/engine/iter/list_diff.h"
#include "plait/engine/iter/list_range.h"
#include "plait/engine/iter/map_range.h"
#include "tests/engine/random_views_doc.h"

namespace plait {
namespace {

using iter::ViewClocks;
using op_set2::RowRange;
using S = plait::ScalarValue;

TEST(KeyGroupDiff, ShiftingToTheNextObjectGivesWhatAFreshWalkGives) {
  test::RandomViewsDoc doc(7);
  const auto& os = doc.d.os;
  const auto objects = doc.objects();
  for (int trial = 0; trial < 10; ++trial) {
    const ViewClocks views = doc.random_views();
    // One iterator serves every object of the trial, so anything it kept from an earlier object
    // would show as a difference from fresh.
    iter::ListDiff shifted(os, objects[0], views);
    bool first = true;
    for (const RowRange& r : objects) {
      std::vector<iter::ListDiffItem> want, got;
      iter::ListDiff fresh(os, r, views);
      while (auto item = fresh.next()) want.push_back(std::move(*item));
      // shifted already stands on objects[0], so the first object is read with plain next().
      auto item = first ? shifted.next() : shifted.shift_next(r);
      first = false;
      for (; item; item = shifted.next()) got.push_back(std::move(*item));
      EXPECT_EQ(got, want) << "trial " << trial << " rows " << r.start;
    }
  }
}

TEST(ListRange, ShiftRestartsTheIndexAndKeepsTheWindow) {
  test::Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  const ObjId a{d.put(ObjId::root(), "a", {}, ObjType::List)};
  const ObjId b{d.put(ObjId::root(), "b", {}, ObjType::List)};
  for (int i = 0; i < 5; ++i) d.insert_at(a, i, S::int_(i), false);
  for (int i = 0; i < 5; ++i) d.insert_at(b, i, S::int_(10 + i), false);
  // b is left with 11, 12, 13, 14, so index 1 is now 12.
  d.delete_at(b, 0, false);
  iter::ListRange range(d.os, d.os.scope_to_obj(a), std::nullopt, false);
  // The window is half open and counts list indexes: 1 and 2 are taken, 3 is not.
  range.set_window(1, 3);
  std::vector<std::pair<std::uint64_t, std::int64_t>> seen;
  auto take = [&](std::optional<iter::ListItem> item) {
    for (; item; item = range.next()) seen.emplace_back(item->index, item->value.scalar().as_int());
  };
  take(range.next());
  // The window is not set again and the index starts over in b, which gives (1, 12) and (2, 13).
  take(range.shift_next(d.os.scope_to_obj(b)));
  const std::vector<std::pair<std::uint64_t, std::int64_t>> want = {{1, 1}, {2, 2}, {1, 12}, {2, 13}};
  EXPECT_EQ(seen, want);

}

TEST(MapRange, ShiftMovesToAnotherMap) {
  test::Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  d.add_actor(ActorId(std::vector<std::uint8_t>{2}));
  d.put(ObjId::root(), "a", S::int_(1));
  const ObjId m{d.put(ObjId::root(), "m", {}, ObjType::Map)};
  const ObjId gone{d.put(ObjId::root(), "gone", {}, ObjType::Map)};
  d.put(m, "x", S::int_(2));
  d.put(m, "y", S::int_(3));
  d.actor = 1;
  // Leaves the first actor's x in place, so that m holds two values for one key.
  const OpId concurrent = d.put(m, "x", S::int_(4), std::nullopt, false);
  d.put(gone, "z", S::int_(4));
  d.del(gone, "z");
  // The range may run past the last row: it is clamped.
  iter::MapRange range(d.os, RowRange{0, d.os.scope_to_obj(ObjId::root()).end}, std::nullopt);
  std::vector<std::string> keys;
  for (auto item = range.next(); item; item = range.next()) keys.push_back(item->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "gone", "m"}));
  // Starts at m but runs on over gone's rows and past the end, so one range covers both maps.
  auto x = range.shift_next(RowRange{d.os.scope_to_obj(m).start, d.os.len() + 10});
  ASSERT_TRUE(x);
  EXPECT_EQ(x->key, "x");
  EXPECT_EQ(x->id, concurrent);  // the greater of two concurrent values, flagged
  EXPECT_TRUE(x->conflict);
  const auto y = range.next();
  EXPECT_EQ(y->key, "y");
  EXPECT_FALSE(y->conflict);
  EXPECT_FALSE(range.next());  // gone's rows hold only a deleted key

  iter::MapRange last(d.os, d.os.scope_to_obj(ObjId::root()), std::nullopt);
  // last was never stepped: shifting also works before the first next().
  EXPECT_FALSE(last.shift_next(d.os.scope_to_obj(gone)));
  EXPECT_FALSE(last.shift_next(RowRange{d.os.len(), d.os.len() + 5}));
  EXPECT_FALSE(iter::MapRange(d.os, RowRange{2, 2}, std::nullopt).next());
}

}  // namespace
}  // namespace plait
