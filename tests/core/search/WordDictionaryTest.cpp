#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/search/WordDictionary.h"

namespace inkslate {
namespace {

std::uint64_t add(WordDictionary& dictionary, std::u16string_view word) {
    const std::uint64_t key = WordDictionary::keyOf(word);
    dictionary.add(key, word);
    return key;
}

// The occurrences of term in each held word containing it, by word.
std::vector<std::pair<std::uint64_t, int>> containing(const WordDictionary& dictionary, std::u16string_view term,
                                                      std::size_t most = 1000) {
    std::string narrow;
    bool fits = true;
    for (char16_t unit : term) {
        fits = fits && unit < 0x100;
        narrow.push_back(static_cast<char>(unit));
    }
    std::vector<WordDictionary::Match> matches;
    if (!dictionary.wordsContaining(term, fits ? &narrow : nullptr, most, matches)) return {{0, -1}};
    std::vector<std::pair<std::uint64_t, int>> out;
    for (const auto& match : matches) out.emplace_back(match.key, match.occurrences);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WordDictionaryTest, FindsHeldWordsThatContainATerm) {
    WordDictionary dictionary;
    const auto tomato = add(dictionary, u"tomato");
    const auto atoato = add(dictionary, u"atoato");
    const auto wide = add(dictionary, u"\u03c9ato");
    add(dictionary, u"garden");
    add(dictionary, u"tomato");  // a second note with the word
    using Found = std::vector<std::pair<std::uint64_t, int>>;
    auto sorted = [](Found found) {
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(containing(dictionary, u"ato"), sorted({{tomato, 1}, {atoato, 2}, {wide, 1}}));
    EXPECT_EQ(containing(dictionary, u"\u03c9"), Found({{wide, 1}}));
    EXPECT_EQ(containing(dictionary, u"tomato"), Found({{tomato, 1}}));
    EXPECT_TRUE(containing(dictionary, u"zebra").empty());
    // A term in more words than asked for is refused.
    EXPECT_EQ(containing(dictionary, u"a", 2), Found({{0, -1}}));

    // A word stays found while a note has it.
    dictionary.release(tomato);
    EXPECT_EQ(containing(dictionary, u"tomato"), Found({{tomato, 1}}));
    dictionary.release(tomato);
    EXPECT_TRUE(containing(dictionary, u"tomato").empty());
    EXPECT_EQ(dictionary.wordCount(), 3u);
    EXPECT_FALSE(dictionary.collided());
}

// Words that no note has any more are dropped in bulk; those still held are found as before.
TEST(WordDictionaryTest, DropsUnheldWordsAndKeepsTheRest) {
    WordDictionary dictionary;
    std::vector<std::u16string> words;
    std::vector<std::uint64_t> keys;
    for (int i = 0; i < 4000; ++i) {
        // Half of them narrow, half wide.
        words.push_back(u"w" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                        std::u16string(1, static_cast<char16_t>(0x100 * (i % 2) + 0x30 + i / 26)));
        keys.push_back(add(dictionary, words.back()));
    }
    for (int i = 0; i < 4000; ++i) {
        if (i % 10 != 0) dictionary.release(keys[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(dictionary.wordCount(), 400u);
    // Every held word starts with "w": all of them, and none released, are found.
    std::vector<WordDictionary::Match> matches;
    ASSERT_TRUE(dictionary.wordsContaining(u"w", nullptr, 10000, matches));
    std::string narrow = "w";
    ASSERT_TRUE(dictionary.wordsContaining(u"w", &narrow, 10000, matches));
    ASSERT_EQ(matches.size(), 400u);
    for (const auto& match : matches) {
        const auto at = std::find(keys.begin(), keys.end(), match.key);
        ASSERT_NE(at, keys.end());
        const auto i = static_cast<std::size_t>(at - keys.begin());
        EXPECT_EQ(i % 10, 0u);
        EXPECT_EQ(match.occurrences, std::count(words[i].begin(), words[i].end(), u'w'));
    }
}

// A word held one byte per unit and the same word held wide have one key, however long.
TEST(WordDictionaryTest, KeysDoNotDependOnTheWidth) {
    for (std::u16string word : {u"caf\u00e9", u"x", u"na\u00efvet\u00e9s", u"abcdefghijklmnopq"}) {
        const std::string narrow(word.begin(), word.end());
        WordDictionary::KeyBuilder builder;
        for (char unit : narrow) builder.add(static_cast<unsigned char>(unit));
        EXPECT_EQ(WordDictionary::keyOf(std::u16string_view(word)), WordDictionary::keyOf(std::string_view(narrow)));
        EXPECT_EQ(builder.key(narrow.size()), WordDictionary::keyOf(std::string_view(narrow)));
    }
    EXPECT_NE(WordDictionary::keyOf(std::string_view("ab")), WordDictionary::keyOf(std::string_view("ab\0", 3)));
}

TEST(WordDictionaryTest, NoticesTwoWordsUnderOneKey) {
    WordDictionary dictionary;
    dictionary.add(7, std::u16string_view(u"abc"));
    dictionary.add(7, std::string_view("abc"));  // the same word held narrow
    EXPECT_FALSE(dictionary.collided());
    dictionary.add(7, std::string_view("abd"));
    EXPECT_TRUE(dictionary.collided());
}

}  // namespace
}  // namespace inkslate
