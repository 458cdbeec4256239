#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/search/SubstringFinder.h"

using namespace inkslate;

// Every position from every start agrees with std::string_view::find, on texts of a small
// alphabet (many near misses) whose lengths cross the blocks the finder compares at once, with
// needles of one unit up to longer than the text.
TEST(SubstringFinder, FindsWhatFindFinds) {
    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        std::string text(random() % 70, ' ');
        for (char& c : text) c = "abc"[random() % 3];
        std::string needle(1 + random() % 6, ' ');
        for (char& c : needle) c = "abc"[random() % 3];
        if (round % 5 == 0 && text.size() > 8) needle = text.substr(text.size() - 4);  // at the very end
        // Longer needles, found in the text, compared beyond the sixteen units checked in a loop.
        if (round % 5 == 1 && text.size() > 30) needle = text.substr(random() % 10, 2 + random() % 20);
        SubstringFinder<char> finder(needle);
        for (std::size_t from = 0; from <= text.size() + 1; ++from)
            ASSERT_EQ(finder.find(text, from), std::string_view(text).find(needle, from))
                << "text " << text << " needle " << needle << " from " << from;
        int expected = 0;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
            ++expected;
        EXPECT_EQ(finder.count(text), expected);
    }
}

TEST(SubstringFinder, BytesAboveAscii) {
    std::string text = std::string(40, '\xE9') + "caf\xE9" + std::string(20, 'x');
    EXPECT_EQ(SubstringFinder<char>(std::string("f\xE9")).find(text), 42u);
    EXPECT_EQ(SubstringFinder<char>(std::string("\xE9\xE9")).count(text), 20);
    EXPECT_EQ(SubstringFinder<char>().count(text), 0);
    EXPECT_EQ(SubstringFinder<char16_t>(u"\u00E9x").find(u"caf\u00E9x"), 3u);
}
