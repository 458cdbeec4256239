// The kept bytes of recent changes: found by hash, oldest out first once the budget is spent,
// and a change larger than the whole budget never kept.
#include "plait/engine/change_bytes_cache.h"

#include <gtest/gtest.h>

namespace plait {
namespace {

ChangeHash hash_of(std::uint8_t b) {
  ChangeHash h{};
  h.bytes.fill(b);
  return h;
}

TEST(ChangeBytesCache, KeepsTheNewestWithinItsBudget) {
  const std::vector<std::uint8_t> bytes(100, 7);
  // Room for three entries of 100 bytes with their bookkeeping, not four.
  ChangeBytesCache cache(3 * 250);
  for (std::uint8_t i = 1; i <= 4; ++i) cache.add(hash_of(i), bytes);
  EXPECT_EQ(cache.find(hash_of(1)), nullptr);
  for (std::uint8_t i = 2; i <= 4; ++i) {
    ASSERT_NE(cache.find(hash_of(i)), nullptr);
    EXPECT_EQ(*cache.find(hash_of(i)), bytes);
  }
  EXPECT_LE(cache.held(), 3u * 250u);
  // Adding a held hash again changes nothing.
  cache.add(hash_of(2), std::vector<std::uint8_t>(5, 1));
  EXPECT_EQ(*cache.find(hash_of(2)), bytes);
  // A change larger than the budget is not kept and pushes nothing out.
  cache.add(hash_of(9), std::vector<std::uint8_t>(1000, 1));
  EXPECT_EQ(cache.find(hash_of(9)), nullptr);
  EXPECT_NE(cache.find(hash_of(2)), nullptr);
}

}  // namespace
}  // namespace plait
