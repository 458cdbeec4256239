#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "sync/engine/PositionKeys.h"

using namespace inkslate;

namespace {

const std::optional<std::string_view> absent;

struct KeyCase {
    std::optional<std::string_view> lower, upper;
    std::string_view expected;
};

// Every row of the key table, including the rows where the result is not between the two keys
// (equal keys, an upper key that is the lower followed by zeros, lower after upper).
const KeyCase keyCases[] = {
    {absent, absent, "V"},  {"V", absent, "l"},  {"l", absent, "t"},   {"y", absent, "z"},
    {"z", absent, "zV"},    {"zz", absent, "zzV"}, {absent, "V", "G"},  {absent, "G", "8"},
    {absent, "1", "0V"},    {absent, "01", "00V"}, {"A", "C", "B"},     {"A", "B", "AV"},
    {"A", "B5", "B"},       {"Az", "B", "AzV"},   {"G", "V", "O"},      {"O", "V", "S"},
    {"V", "l", "d"},        {"A", "A", "AV"},     {"A", "A0", "A0V"},   {"B", "A", "BV"},
    {"", absent, "V"},      {absent, "", "V"},
    // Bytes outside the alphabet read as digit 0, so the results need not sort after them.
    {"a-b", absent, "n"},   {"~", absent, "V"},
};

TEST(PositionKeysTest, KeyBetweenFollowsTheTable) {
    for (const auto& c : keyCases) {
        EXPECT_EQ(keyBetween(c.lower, c.upper), c.expected)
            << (c.lower ? *c.lower : "absent") << ", " << (c.upper ? *c.upper : "absent");
    }
}

TEST(PositionKeysTest, KeysAppendedAtTheEndGrowByOneCharacterEveryFiveKeys) {
    std::vector<std::string> keys;
    std::optional<std::string> last;
    for (int i = 0; i < 11; ++i) keys.push_back(*(last = keyBetween(last, absent)));
    EXPECT_EQ(keys, (std::vector<std::string>{"V", "l", "t", "x", "z", "zV", "zl", "zt", "zx", "zz", "zzV"}));
}

// Random inserts anywhere among made keys: each new key sorts strictly between its neighbours,
// uses only the alphabet and never ends in "0", so the order never runs out of room.
TEST(PositionKeysTest, RandomInsertsBetweenMadeKeysStayStrictlyOrdered) {
    std::mt19937 random(27);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> keys;
        for (int step = 0; step < 300; ++step) {
            // Skewed towards the front and the back, where keys grow longest.
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, keys.size())(random);
            if (step % 3 == 1) at = 0;
            if (step % 3 == 2 && round % 2 == 0) at = keys.size();
            std::optional<std::string_view> lower, upper;
            if (at > 0) lower = keys[at - 1];
            if (at < keys.size()) upper = keys[at];
            const std::string key = keyBetween(lower, upper);
            ASSERT_FALSE(key.empty());
            ASSERT_NE(key.back(), '0') << key;
            ASSERT_EQ(key.find_first_not_of(positionAlphabet), std::string::npos) << key;
            if (lower) {
                ASSERT_LT(std::string_view(*lower), key);
            }
            if (upper) {
                ASSERT_LT(key, std::string_view(*upper));
            }
            keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
        }
        ASSERT_TRUE(std::ranges::is_sorted(keys));
        ASSERT_EQ(std::ranges::adjacent_find(keys), keys.end());
    }
}

// A note id per letter, so that cases read as the letters of an order.
Uuid id(char letter) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = static_cast<std::uint8_t>(letter);
    return Uuid(bytes);
}

struct AssignCase {
    const char* name;
    std::string_view order;
    std::map<char, std::string> positions;
    std::string_view stable;
    std::map<char, std::string> expected;
};

TEST(PositionKeysTest, AssignPositionsKeepsStableKeysAndPlacesTheRest) {
    const AssignCase cases[] = {
        {"empty order", "", {}, "", {}},
        {"no kept ids", "abcde", {}, "", {{'a', "V"}, {'b', "l"}, {'c', "t"}, {'d', "x"}, {'e', "z"}}},
        {"new ids between kept ids", "aXbYc", {{'a', "G"}, {'b', "V"}, {'c', "l"}}, "abc",
         {{'X', "O"}, {'Y', "d"}}},
        {"moved to the front", "bac", {{'a', "G"}, {'b', "V"}, {'c', "l"}}, "ac", {{'b', "8"}}},
        {"a run of new ids between two kept ids", "aXYb", {{'a', "G"}, {'b', "V"}}, "ab",
         {{'X', "O"}, {'Y', "S"}}},
        // Kept keys out of order: the ids after "l" are placed after it with no upper bound.
        {"kept keys out of order", "aXb", {{'a', "l"}, {'b', "G"}}, "ab", {{'X', "t"}}},
        {"stable id without a key", "aX", {{'b', "V"}}, "aX", {{'a', "V"}, {'X', "l"}}},
        {"unstable id with a key", "ab", {{'a', "V"}, {'b', "l"}}, "b", {{'a', "O"}}},
        // Equal kept keys leave no room between them: the later one is keyed after what is
        // placed between, before the next greater kept key.
        {"between equal keys", "aXbc", {{'a', "l"}, {'b', "l"}, {'c', "t"}}, "abc", {{'X', "p"}, {'b', "r"}}},
        {"between equal keys at the end", "aXb", {{'a', "l"}, {'b', "l"}}, "ab", {{'X', "t"}, {'b', "x"}}},
        {"three equal keys", "aXbYc", {{'a', "l"}, {'b', "l"}, {'c', "l"}}, "abc",
         {{'X', "t"}, {'b', "x"}, {'Y', "z"}, {'c', "zV"}}},
        {"equal keys side by side stay", "abX", {{'a', "l"}, {'b', "l"}}, "ab", {{'X', "t"}}},
    };
    for (const auto& c : cases) {
        std::vector<Uuid> order;
        for (char letter : c.order) order.push_back(id(letter));
        std::unordered_map<Uuid, std::string> positions;
        for (const auto& [letter, key] : c.positions) positions[id(letter)] = key;
        std::unordered_set<Uuid> stable;
        for (char letter : c.stable) stable.insert(id(letter));
        std::unordered_map<Uuid, std::string> expected;
        for (const auto& [letter, key] : c.expected) expected[id(letter)] = key;
        EXPECT_EQ(assignPositions(order, positions, stable), expected) << c.name;
    }
}

TEST(PositionKeysTest, LongestIncreasingSubsequencePicksTheRebuiltOne) {
    struct Case {
        std::vector<std::size_t> values;
        std::set<std::size_t> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {{0, 1, 2}, {0, 1, 2}},
        {{2, 0, 1}, {1, 2}},
        {{1, 0}, {1}},  // the later of two equally long subsequences
        {{3, 1, 2, 0, 4}, {1, 2, 4}},
        {{2, 2, 2}, {2}},  // strictly increasing: equal values never follow one another
        {{0, 4, 1, 5, 2, 3}, {0, 2, 4, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(longestIncreasingSubsequence(c.values), c.expected) << ::testing::PrintToString(c.values);
    }
}

}  // namespace
