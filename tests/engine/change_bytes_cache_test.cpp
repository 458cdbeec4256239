// The kept chunks of recent changes: found by node and by the hash of their own bytes only, the
// oldest half out once the budget is spent, a break in the run of nodes starting it again, and
// a chunk sent compressed or too large for the budget never kept.
#include "plait/engine/change_bytes_cache.h"

#include <gtest/gtest.h>

#include "plait/engine/storage/chunk_header.h"

namespace plait {
namespace {

// A change chunk of n data bytes b.
std::vector<std::uint8_t> chunk_of(std::uint8_t b, std::size_t n = 90) {
  return storage::write_chunk(storage::ChunkType::Change, std::vector<std::uint8_t>(n, b));
}

ChangeHash hash_of(std::uint8_t b, std::size_t n = 90) {
  return ChangeHash{storage::Header::of(storage::ChunkType::Change, std::vector<std::uint8_t>(n, b)).hash};
}

bool holds(const ChangeBytesCache& cache, std::uint32_t node, std::uint8_t b) {
  const auto kept = cache.find(node, hash_of(b));
  return kept && std::vector<std::uint8_t>(kept->begin(), kept->end()) == chunk_of(b);
}

TEST(ChangeBytesCache, KeepsTheNewestNodesWithinItsBudget) {
  ChangeBytesCache cache(1000);
  for (std::uint8_t i = 0; i < 12; ++i) cache.add(10 + i, chunk_of(i));
  EXPECT_LE(cache.held(), 1000u);
  // The oldest went first; the newest are there, each only under its own hash.
  EXPECT_FALSE(holds(cache, 10, 0));
  EXPECT_TRUE(holds(cache, 21, 11));
  EXPECT_TRUE(holds(cache, 18, 8));
  EXPECT_FALSE(cache.find(21, hash_of(10)));
  EXPECT_FALSE(cache.find(22, hash_of(11)));
}

TEST(ChangeBytesCache, ABreakInTheNodesStartsAgain) {
  ChangeBytesCache cache(1000);
  cache.add(1, chunk_of(1));
  cache.add(2, chunk_of(2));
  cache.add(7, chunk_of(7));
  EXPECT_FALSE(holds(cache, 1, 1));
  EXPECT_TRUE(holds(cache, 7, 7));
  cache.add(8, chunk_of(8));
  EXPECT_TRUE(holds(cache, 7, 7));
  EXPECT_TRUE(holds(cache, 8, 8));
}

TEST(ChangeBytesCache, ChunksSentCompressedOrBeyondHalfTheBudgetHoldOnlyTheirPlace) {
  struct Case {
    std::size_t budget;
    std::size_t data;  // of the middle chunk
  };
  // 300 data bytes: over the size sent as it is; 190 in a budget of 300: over half of it.
  for (const Case c : {Case{1u << 20, 300}, Case{300, 190}}) {
    ChangeBytesCache cache(c.budget);
    cache.add(0, chunk_of(0));
    cache.add(1, chunk_of(1, c.data));
    cache.add(2, chunk_of(2));
    EXPECT_FALSE(cache.find(1, hash_of(1, c.data)));
    EXPECT_TRUE(holds(cache, 0, 0));
    EXPECT_TRUE(holds(cache, 2, 2));
  }
}

// A history longer than one block of the store: chunks that fill a block up begin the next,
// and the oldest blocks go once the budget is spent, with every kept chunk still its own bytes.
TEST(ChangeBytesCache, AHistoryOverManyBlocksKeepsEachChunkWhole) {
  for (const std::size_t budget : {std::size_t{1} << 20, std::size_t{150000}}) {
    ChangeBytesCache cache(budget);
    const auto size_of = [](std::uint32_t node) { return 150 + node % 91; };
    constexpr std::uint32_t kNodes = 1500;  // about 300 KB of chunks
    for (std::uint32_t node = 0; node < kNodes; ++node)
      cache.add(node, chunk_of(static_cast<std::uint8_t>(node), size_of(node)));
    EXPECT_LE(cache.held(), budget);
    std::uint32_t kept = 0;
    for (std::uint32_t node = 0; node < kNodes; ++node) {
      const auto b = static_cast<std::uint8_t>(node);
      const auto found = cache.find(node, hash_of(b, size_of(node)));
      if (!found) {
        EXPECT_EQ(kept, 0u) << "node " << node << " is missing among the kept ones";
        continue;
      }
      ++kept;
      EXPECT_EQ(std::vector<std::uint8_t>(found->begin(), found->end()), chunk_of(b, size_of(node))) << node;
    }
    EXPECT_EQ(kept == kNodes, budget == (std::size_t{1} << 20));
    EXPECT_GT(kept, 300u);
  }
}

}  // namespace
}  // namespace plait
