/*
 * Checks that searching a delta-encoded integer column by value or by half-open range finds the
 * same positions as reading its items one by one. Each test builds a column from optional
 * integers, drains searches over it and compares the positions with ones written out by hand or
 * with those of a plain scan. Positions count from the start of the column, even when a search
 * starts further in.
 */
#include "plait/engine/columnar/delta_search.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace plait::columnar {
namespace {

using Items = std::vector<std::optional<std::int64_t>>;

template <class Search>
std::vector<std::uint64_t> drain(Search s) {
  std::vector<std::uint64_t> out;
  while (auto p = s.next()) out.push_back(*p);
  EXPECT_FALSE(s.next().has_value());  // an exhausted search stays exhausted
  return out;
}

// The naive answer: every position whose item satisfies the test.
template <class Test>
std::vector<std::uint64_t> naive(const Items& items, std::uint64_t start, std::uint64_t end,
                                 Test test) {
  std::vector<std::uint64_t> out;
  // The second bound lets end lie past the column, as 3100 does for 3000 items.
  for (std::uint64_t i = start; i < end && i < items.size(); ++i)
    if (test(items[i])) out.push_back(i);
  return out;
}

TEST(DeltaSearch, FindsOneValueInsideAStepRun) {
  const Items items{2, 4, 6, 8, 10};
  const auto col = DeltaColumn::from_values(items);
  EXPECT_EQ(drain(FindByValue(col, 6)), (std::vector<std::uint64_t>{2}));
  // 7 falls between two steps, 12 is one step past the last item and 0 one step before the first,
  // so the step arithmetic alone would not rule out the last two.
  EXPECT_TRUE(drain(FindByValue(col, 7)).empty());
  EXPECT_TRUE(drain(FindByValue(col, 12)).empty());
  EXPECT_TRUE(drain(FindByValue(col, 0)).empty());
}

TEST(DeltaSearch, ConstantRunAndNulls) {
  const Items items{3, 3, 3, 3, std::nullopt, std::nullopt, 3, 9, std::nullopt};
  const auto col = DeltaColumn::from_values(items);
  EXPECT_EQ(drain(FindByValue(col, 3)), (std::vector<std::uint64_t>{0, 1, 2, 3, 6}));
  EXPECT_EQ(drain(FindByValue(col, std::nullopt)), (std::vector<std::uint64_t>{4, 5, 8}));
  // The upper bound is excluded, and nulls match no range.
  EXPECT_EQ(drain(FindByRange(col, 3, 10)), (std::vector<std::uint64_t>{0, 1, 2, 3, 6, 7}));
}

TEST(DeltaSearch, EmptyColumnYieldsNothing) {
  const auto col = DeltaColumn::from_values(Items{});
  EXPECT_TRUE(drain(FindByValue(col, 1)).empty());
  EXPECT_TRUE(drain(FindByValue(col, std::nullopt)).empty());
  EXPECT_TRUE(drain(FindByRange(col, 0, 100)).empty());
}

// Many slabs, descending and ascending steps, nulls, and ranges that start and end inside
// runs: every search agrees with a plain scan.
TEST(DeltaSearch, AgreesWithAScanOverManySlabs) {
  Items items;
  std::uint64_t seed = 7;
  std::int64_t v = 100;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // 0 gives a null and leaves v alone, 1 to 5 step up by 1, 6 and 7 step down by 3, 8 jumps by 0
    // to 49, and 9 repeats v.
    const int pick = static_cast<int>((seed >> 33) % 10);
    if (pick == 0) {
      items.push_back(std::nullopt);
      continue;
    }
    if (pick < 6) v += 1;
    else if (pick < 8) v -= 3;
    else if (pick == 8) v += static_cast<std::int64_t>((seed >> 40) % 50);
    items.push_back(v);
  }
  const auto col = DeltaColumn::from_values(items);
  ASSERT_EQ(col.len(), items.size());
  const std::uint64_t starts[] = {0, 1, 17, 1000, 2999};
  const std::uint64_t ends[] = {3000, 2500, 18, 3100};
  for (auto start : starts) {
    for (auto end : ends) {
      // Skips pairs such as 1000..18; 17..18 stays and covers a single position.
      if (end < start) continue;
      for (std::int64_t target : {100L, 101L, 150L, 97L, -5L}) {
        EXPECT_EQ(drain(FindByValue(col, start, end, target)),
                  naive(items, start, end, [&](auto x) { return x == target; }))
            << start << ".." << end << " value " << target;
      }
      EXPECT_EQ(drain(FindByValue(col, start, end, std::nullopt)),
                naive(items, start, end, [](auto x) { return !x; }));
      // The reversed pair 200, 100 must match nothing.
      for (auto [lo, hi] : {std::pair<std::int64_t, std::int64_t>{90, 130}, {0, 1}, {120, 121},
                            {200, 100}}) {
        EXPECT_EQ(drain(FindByRange(col, start, end, lo, hi)),
                  naive(items, start, end, [&](auto x) { return x && *x >= lo && *x < hi; }))
            << start << ".." << end << " range " << lo << ".." << hi;
      }
    }
  }
}

}  // namespace
}  // namespace plait::columnar
