// The kept bytes of recent changes: found by node and hash only, the oldest half out once the
// budget is spent, a break in the run of nodes starting it again, and a change too large for
// the budget never kept.
#include "plait/engine/change_bytes_cache.h"

#include <gtest/gtest.h>

namespace plait {
namespace {

ChangeHash hash_of(std::uint8_t b) {
  ChangeHash h{};
  h.bytes.fill(b);
  return h;
}

std::vector<std::uint8_t> bytes_of(std::uint8_t b) { return std::vector<std::uint8_t>(100, b); }

bool holds(const ChangeBytesCache& cache, std::uint32_t node, std::uint8_t b) {
  const auto kept = cache.find(node, hash_of(b));
  return kept && std::vector<std::uint8_t>(kept->begin(), kept->end()) == bytes_of(b);
}

TEST(ChangeBytesCache, KeepsTheNewestNodesWithinItsBudget) {
  ChangeBytesCache cache(1000);
  for (std::uint8_t i = 0; i < 7; ++i) cache.add(10 + i, hash_of(i), bytes_of(i));
  EXPECT_LE(cache.held(), 1000u);
  // The oldest went first; the newest are there, each only under its own hash.
  EXPECT_FALSE(holds(cache, 10, 0));
  EXPECT_TRUE(holds(cache, 16, 6));
  EXPECT_TRUE(holds(cache, 13, 3));
  EXPECT_FALSE(cache.find(16, hash_of(5)));
  EXPECT_FALSE(cache.find(17, hash_of(6)));
}

TEST(ChangeBytesCache, ABreakInTheNodesOrAnOversizedChangeStartsAgain) {
  ChangeBytesCache cache(1000);
  cache.add(1, hash_of(1), bytes_of(1));
  cache.add(2, hash_of(2), bytes_of(2));
  cache.add(7, hash_of(7), bytes_of(7));
  EXPECT_FALSE(holds(cache, 1, 1));
  EXPECT_TRUE(holds(cache, 7, 7));
  cache.add(8, hash_of(8), std::vector<std::uint8_t>(900, 8));
  EXPECT_FALSE(holds(cache, 7, 7));
  EXPECT_FALSE(cache.find(8, hash_of(8)));
  cache.add(9, hash_of(9), bytes_of(9));
  EXPECT_TRUE(holds(cache, 9, 9));
}

}  // namespace
}  // namespace plait
