// Sorting a batch's ops by index then moving them into place gives exactly the order of a
// stable sort of the ops themselves, ties kept in their first order, values moved intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/op_set2/change/stable_sort_ops.h"

namespace plait::op_set2 {
namespace {

TEST(StableSortOps, MatchesAStableSortOfTheOps) {
  std::mt19937 rng(7);
  // Empty, one op, sorted, reversed, and shuffled with many ties.
  for (std::size_t n : {0u, 1u, 2u, 9u, 200u, 1000u}) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<ChangeOp> ops(n);
      for (std::size_t i = 0; i < n; ++i) {
        ops[i].id = OpId{static_cast<std::uint32_t>(i + 1), 0};
        ops[i].ordinal = shape == 0 ? i : shape == 1 ? n - i : rng() % 7;
        ops[i].mark_name = std::string(40, static_cast<char>('a' + i % 26));
      }
      const auto before = [](const ChangeOp& a, const ChangeOp& b) { return a.ordinal < b.ordinal; };
      std::vector<ChangeOp> expected = ops;
      std::stable_sort(expected.begin(), expected.end(), before);
      stable_sort_ops(ops.begin(), ops.end(), before);
      ASSERT_EQ(ops.size(), expected.size());
      for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(ops[i].id, expected[i].id) << n << " " << shape << " " << i;
        EXPECT_EQ(ops[i].mark_name, expected[i].mark_name);
      }
    }
  }
}

}  // namespace
}  // namespace plait::op_set2
