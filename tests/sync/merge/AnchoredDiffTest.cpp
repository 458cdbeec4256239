#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "sync/merge/AnchoredDiff.h"
#include "sync/merge/ShortestDiff.h"

using inkslate::AnchoredDiff;
using inkslate::ShortestDiff;

namespace {

constexpr std::int32_t none = ShortestDiff::none;

}  // namespace

TEST(AnchoredDiffTest, IsTheShortestDiffWhereThatFitsTheBudget) {
    // Few values, so lines repeat and unique anchors would often pick another script.
    for (unsigned seed = 0; seed < 500; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<std::uint32_t> a(random() % 30);
        std::vector<std::uint32_t> b(random() % 30);
        for (auto& value : a) value = random() % 5;
        for (auto& value : b) value = random() % 5;
        const std::size_t budget = random() % 40;
        const auto shortest = ShortestDiff::keptAs(a, b, budget);
        if (shortest) {
            EXPECT_EQ(AnchoredDiff::keptAs(a, b, budget), *shortest);
        }
    }
}

TEST(AnchoredDiffTest, PastTheBudgetLinesHeldOnceAnchorAndAGapTooFarApartStandsWhole) {
    // 1, 2 and 3 are held once by each; 7 and 8 are not, so they anchor nothing. Between 1 and 2
    // the sides differ by 8 lines, past a budget of 4, but share 7 at both ends; between 2 and 3,
    // by one edited line.
    const std::vector<std::uint32_t> a = {1, 7, 10, 11, 12, 13, 7, 2, 20, 3, 8, 8};
    const std::vector<std::uint32_t> b = {1, 7, 14, 15, 16, 17, 7, 2, 21, 3, 8};
    ASSERT_FALSE(ShortestDiff::keptAs(a, b, 4).has_value());
    const std::vector<std::int32_t> kept = {0, 1, none, none, none, none, 6, 7, none, 9, 10, none};
    EXPECT_EQ(AnchoredDiff::keptAs(a, b, 4), kept);
    // No line held once by each: only the common start and end stand.
    const std::vector<std::uint32_t> c = {7, 7, 10, 11, 8, 8};
    const std::vector<std::uint32_t> d = {7, 7, 12, 13, 14, 8, 8};
    EXPECT_EQ(AnchoredDiff::keptAs(c, d, 1), (std::vector<std::int32_t>{0, 1, none, none, 5, 6}));
}

TEST(AnchoredDiffTest, AnchorsOutOfOrderKeepTheLongestRunInOrder) {
    // A block of three moved above a block of seven: the seven stay, the three count as removed
    // and put in again.
    const std::vector<std::uint32_t> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<std::uint32_t> b = {8, 9, 10, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(AnchoredDiff::keptAs(a, b, 2), (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8, 9, none, none, none}));
    // Reversed: one line stays, the others are all in the wrong order around it.
    const std::vector<std::uint32_t> c = {1, 2, 3, 4};
    const std::vector<std::uint32_t> d = {4, 3, 2, 1};
    const auto kept = AnchoredDiff::keptAs(c, d, 0);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(), [](std::int32_t at) { return at != none; }), 1);
}
