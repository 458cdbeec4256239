#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/search/BigramFilter.h"

namespace inkslate {
namespace {

// A text holds the pairs of every piece of it, held narrow or wide alike; a text that lacks a
// piece's pair is ruled out unless a hash collision lets it through, which is rare.
TEST(BigramFilterTest, HoldsEveryPieceAndRulesOutMostOthers) {
    std::mt19937 random(3);
    const std::u16string letters = u"abcdefghijklmnopqrstuvwxyz \u00e9\u00fc";
    int lacking = 0, ruledOut = 0;
    for (int round = 0; round < 500; ++round) {
        std::u16string text;
        for (int i = 0; i < 200; ++i) text += letters[random() % letters.size()];
        std::string narrow(text.begin(), text.end());
        BigramFilter held, heldNarrow;
        held.add(std::u16string_view(text));
        heldNarrow.add(std::string_view(narrow));
        for (int piece = 0; piece < 20; ++piece) {
            const std::size_t at = random() % text.size(), length = 1 + random() % 6;
            BigramFilter needed;
            needed.add(std::u16string_view(text).substr(at, length));
            ASSERT_TRUE(held.mayHold(needed));
            ASSERT_TRUE(heldNarrow.mayHold(needed));
        }
        std::u16string word;
        for (int i = 0; i < 5; ++i) word += letters[random() % 26];
        if (text.find(word.substr(0, 2)) != std::u16string::npos) continue;
        ++lacking;
        BigramFilter needed;
        needed.add(std::u16string_view(word));
        ruledOut += !held.mayHold(needed);
    }
    EXPECT_GT(lacking, 100);
    EXPECT_GT(ruledOut, lacking * 9 / 10);
    // One unit has no pairs: it is never ruled out.
    EXPECT_TRUE(BigramFilter().mayHold([] {
        BigramFilter single;
        single.add(std::u16string_view(u"q"));
        return single;
    }()));
}

}  // namespace
}  // namespace inkslate
