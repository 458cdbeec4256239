/*
 * Checks where LineWords::of cuts a text, first against a table of expected words, then by
 * comparing its cuts of random ASCII texts with those it makes when the same texts go through ICU.
 * Both tests read the words through one helper, which turns the views into strings that can be
 * compared and printed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sync/merge/LineWords.h"

using inkslate::LineWords;

namespace {

// Copies the views into strings, so the result outlives the text: the ASCII test passes a
// temporary.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    for (const std::string_view word : LineWords::of(text)) words.emplace_back(word);
    return words;
}

using Words = std::vector<std::string>;

}  // namespace

TEST(LineWordsTest, WordsAsIcuFindsThem) {
    // In each row the words joined give the text back, so spaces and line ends are listed as words
    // too.
    const struct {
        const char* what;
        const char* text;
        Words words;
    } cases[] = {
        {"empty", "", {}},
        {"spaces, tabs and a lone CR are one run", "a  \t\rb \n", {"a", "  \t\r", "b", " ", "\n"}},
        {"punctuation alone", "Hi, (you)!!", {"Hi", ",", " ", "(", "you", ")", "!", "!"}},
        {"numbers and contractions whole", "don't pay 3.5 or 1,000;2 e.g. x_y a:b",
         {"don't", " ", "pay", " ", "3.5", " ", "or", " ", "1,000;2", " ", "e.g", ".", " ", "x_y", " ", "a", ":", "b"}},
        {"line ends, CRLF whole", "a\r\n\nb\r\r\nc",
         {"a", "\r\n", "\n", "b", "\r", "\r\n", "c"}},
        {"Chinese", "今天天气很好我们去公园\n", {"今天", "天气", "很好", "我们", "去", "公园", "\n"}},
        {"Japanese with kana", "今日は天気がいいので公園に行きます",
         {"今日", "は", "天気", "が", "いい", "ので", "公園", "に", "行き", "ます"}},
        {"Latin beside Chinese", "iPhone手机 ok", {"iPhone", "手机", " ", "ok"}},
        {"emoji ZWJ sequence and skin tone", "\U0001F468\u200D\U0001F469\u200D\U0001F467x \U0001F44D\U0001F3FD!",
         {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "x", " ", "\U0001F44D\U0001F3FD", "!"}},
        {"flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", {"\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA"}},
        {"combining accents", "cafe\u0301 e\u0301\u0302!", {"cafe\u0301", " ", "e\u0301\u0302", "!"}},
        {"Arabic and Hebrew", "مرحبا بالعالم، שלום עולם",
         {"مرحبا", " ", "بالعالم", "،", " ", "שלום", " ", "עולם"}},
        // Word rules alone cut after a prepended mark; a grapheme cluster holds it to the digit.
        {"prepended mark", "\u0600" "12 x", {"\u0600" "12", " ", "x"}},
    };
    for (const auto& each : cases) EXPECT_EQ(wordsOf(each.text), each.words) << each.what;
}

// ASCII lines skip ICU: they must break as ICU would. A character that is a word of its own
// sends the same text through ICU without changing its words.
TEST(LineWordsTest, AsciiBreaksAsIcuDoes) {
    static constexpr std::string_view alphabet = "aZ09_.',;: \t\r\v-\"!";
    const std::string icuAlone = "\u2192";
    // The fixed seed makes a failing text come up again on the next run.
    std::mt19937 random(7);
    for (int run = 0; run < 5000; ++run) {
        std::string text;
        // Lengths run from 0 to 9, so the empty text is tried as well: with the arrow added, its
        // only word is the arrow.
        for (auto length = random() % 10; length > 0; --length) text += alphabet[random() % alphabet.size()];
        Words throughIcu = wordsOf(text + icuAlone);
        // Stops the test on an empty list, where back() and pop_back() would be undefined.
        ASSERT_FALSE(throughIcu.empty());
        // Had the arrow joined the word before it, pop_back() would take part of the text out of
        // the comparison.
        EXPECT_EQ(throughIcu.back(), icuAlone);
        throughIcu.pop_back();
        EXPECT_EQ(wordsOf(text), throughIcu) << testing::PrintToString(text);
    }
}
