/*
 * Checks the skip counts an iterator gives over op rows: next() returns how many hidden rows lie
 * before the next visible one, or how many rows remain when no visible one follows, then 0.
 * Hand-built columns test the visibility index alone; rows written through a driver test the same
 * counts with a clock, which decides visibility as of an earlier point. shift_next first moves to
 * a given range.
 */
#include "plait/engine/op_set2/vis_iter.h"

#include <gtest/gtest.h>

#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using S = plait::ScalarValue;

Columns with_visible(std::vector<bool> flags) {
  Columns cols;
  cols.id_actor = ActorColumn::new_null(flags.size());
  cols.index.visible = BoolColumn::from_values(flags);
  return cols;
}

TEST(VisIter, IndexedSkipCounts) {
  const auto cols = with_visible({false, false, true, true, true, false});
  VisIter it(cols, nullptr, 0, 6);
  std::vector<std::uint64_t> got;
  for (int i = 0; i < 6; ++i) got.push_back(it.next());
  // Rows 0 and 1 are passed to reach row 2, rows 3 and 4 follow at once, and hidden row 5 is a
  // tail of 1.
  EXPECT_EQ(got, (std::vector<std::uint64_t>{2, 0, 0, 1, 0, 0}));

  const auto none = with_visible({false, false, false});
  EXPECT_EQ(VisIter(none, nullptr, 0, 3).next(), 3u);
  VisIter empty;
  EXPECT_EQ(empty.next(), 0u);
  EXPECT_EQ(empty.shift_next(0, 4), std::nullopt);
}

TEST(VisIter, IndexedShift) {
  const auto cols = with_visible({true, false, false, false, true, false});
  VisIter it(cols, nullptr, 0, 6);
  EXPECT_EQ(it.shift_next(0, 6), 0u);
  // From row 1, the hidden rows 1, 2 and 3 are passed to reach row 4.
  EXPECT_EQ(it.shift_next(1, 6), 3u);
  EXPECT_EQ(it.shift_next(6, 6), std::nullopt);
}

TEST(VisIter, ScanAtAClock) {
  test::Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  d.put(ObjId::root(), "a", S::int_(1));       // 1: overwritten by 2
  d.put(ObjId::root(), "a", S::int_(2));       // 2
  d.put(ObjId::root(), "c", S::counter(0));    // 3: incremented by 4
  d.increment(ObjId::root(), "c", 5);          // 4
  const auto& cols = d.os.cols();  // rows: a1, a2, c3, inc4
  auto skips = [&](std::uint32_t upto) {
    const Clock clock = Clock::from_entries({upto});
    VisIter it(cols, &clock, 0, cols.len());
    std::vector<std::uint64_t> out;
    for (int i = 0; i < 3; ++i) out.push_back(it.next());
    return out;
  };
  EXPECT_EQ(skips(1), (std::vector<std::uint64_t>{0, 3, 0}));  // only a1
  // Op 2 now hides a1, while the increment leaves its counter visible and is itself the tail of 1.
  EXPECT_EQ(skips(4), (std::vector<std::uint64_t>{1, 0, 1}));  // a2 and the counter
  VisIter now(cols, nullptr, 0, cols.len());
  EXPECT_EQ(now.next(), 1u);
  EXPECT_EQ(now.next(), 0u);
  const Clock clock = Clock::from_entries({4});
  VisIter shifted(cols, &clock, 0, cols.len());
  EXPECT_EQ(shifted.shift_next(0, 4), 1u);
  EXPECT_EQ(shifted.shift_next(2, 4), 0u);
}

}  // namespace
}  // namespace plait
