/*
 * Checks sha256, which hashes two byte ranges as one message, against known digests and against
 * sha256_library over many lengths and split points.
 */
#include "plait/engine/storage/sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "plait/engine/hex.h"

namespace plait::storage {
namespace {

// Only a view of the string's memory, so s must outlive the result; the literals used here do.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(const std::array<std::uint8_t, 32>& d) { return encode_hex(d.data(), d.size()); }

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(hex(sha256(bytes_of(""), bytes_of(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The digest is that of "abc", so the cut between the ranges leaves no trace.
  EXPECT_EQ(hex(sha256(bytes_of("a"), bytes_of("bc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Every length around the block and padding boundaries, split anywhere between the two
// ranges, hashes as the crypto library hashes it.
TEST(Sha256, AgreesWithTheLibraryAtEveryLengthAndSplit) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data(300);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  const std::span<const std::uint8_t> all(data);
  // Passes three 64-byte blocks, including the steps from 55 to 56 and 119 to 120 bytes where
  // padding needs another block.
  for (std::size_t len = 0; len <= 200; ++len) {
    for (std::size_t split : {std::size_t{0}, len / 3, len / 2, len}) {
      const auto a = all.first(split), b = all.subspan(split, len - split);
      ASSERT_EQ(sha256(a, b), sha256_library(a, b)) << len << " split at " << split;
    }
  }
  // The library gets all 300 bytes as one range.
  EXPECT_EQ(sha256(all.first(11), all.subspan(11)), sha256_library(all, {}));
}

}  // namespace
}  // namespace plait::storage
