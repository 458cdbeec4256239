#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace inkslate {

// How alike two lines are, the one measure the merge uses wherever it asks whether a line is an
// edit of another. Lines of notes share most of their bytes (`- [ ] `, `1. `, `| `, `## `), so
// likeness is a matter of the words a line says, not of its Markdown markers or punctuation.
// Ids of words are kept for one merge, so each line is read once.
class LineLikeness {
public:
    // The words of a line that say what it is about: words as LineWords finds them, without white
    // space, punctuation and the markers notes are made of (a list item's marker or number, a task
    // box, quote and heading marks, table pipes). Empty for a blank line or a separator row.
    static std::vector<std::string_view> wordsOf(std::string_view line);

    // The words of a line as ids, remembered by the line's text.
    const std::vector<std::uint32_t>& idsOf(std::string_view line);

    // A text that outlives this measure: its lines are remembered by view, not by a copy (a
    // note's lines, or one line of megabytes, copied are fresh memory, which costs).
    void holdsViewsInto(std::string_view text) { lasting_.push_back(text); }

    // Whether a line is an edit of a base line rather than a line put in its place: it keeps more
    // than half of the base line's words (half, from four words on). A word kept may differ in
    // case, be typed on ("b", "b2") or differ by a slip of the keys ("Tilte", "Title"). A line without words is an edit of none,
    // and none is an edit of it: a blank line typed into is a new line, and so is a line whose
    // words were all replaced.
    bool editOf(std::string_view base, std::string_view side) { return of(base, side) > 0; }

    // The looser bar for the only line a side wrote in place of a base line (where the other
    // did the same): it keeps at least half of the base line's words (`| milk | 1 |` and
    // `| milk | 2 |`, a two-word line with one word changed); from three words on, half of them
    // as they were or as long (another case, a slip of the keys): short words typed on ("the",
    // "then"; "A", "answer") make no edit of a line rewritten whole.
    bool keepsHalf(std::string_view base, std::string_view side) {
        const auto& baseWords = idsOf(base);
        const auto& sideWords = idsOf(side);
        if (baseWords.empty() || sideWords.empty() || 2 * commonWords(baseWords, sideWords) < baseWords.size()) return false;
        if (baseWords.size() < 3) return true;
        std::vector<char> held(words_.size(), 0);
        for (const std::uint32_t word : sideWords) held[word] = 1;
        const bool fewPairs = baseWords.size() * sideWords.size() <= mostWordPairsKeptWhole;
        const auto kept = std::ranges::count_if(baseWords, [&](std::uint32_t word) {
            return held[word] != 0 || (fewPairs && std::ranges::any_of(sideWords, [&](std::uint32_t other) {
                                           return words_[word].size() == words_[other].size() && sameWord(word, other);
                                       }));
        });
        return 2 * static_cast<std::size_t>(kept) >= baseWords.size();
    }

    // How alike a line is to a base line, in (0, 1] where it is an edit of it (the share of the
    // words the two have in common), 0 where it is not.
    double of(std::string_view base, std::string_view side) { return of(idsOf(base), idsOf(side)); }
    double of(std::span<const std::uint32_t> base, std::span<const std::uint32_t> side);

    // Where one pairing beats another clearly: a rival pairing as alike (but for rounding) makes
    // the choice a guess. Lines of notes differ by a word (`water bed 0`, `water bed 1`), so a
    // rival less alike by one word is no rival.
    static constexpr double clearMargin = 0.9999;

private:
    static constexpr std::size_t mostLettersOfATypedWord = 64;
    // Past this many pairs of words, two lines are compared by a bounded shortest script.
    static constexpr std::size_t mostWordPairs = 1'000'000;
    static constexpr std::size_t mostEditsOfALongLine = 2000;
    // keepsHalf looks for a word kept as long as it was among this many pairs of words.
    static constexpr std::size_t mostWordPairsKeptWhole = 10'000;

    // The most words in common of two lines, in order.
    std::size_t commonWords(std::span<const std::uint32_t> base, std::span<const std::uint32_t> side);
    // Whether two words are one word as typed twice: the same but for case, one typed on from
    // the other, or most of their characters in order; a number only as it stands.
    bool sameWord(std::uint32_t a, std::uint32_t b);

    std::vector<std::size_t> row_;    // commonWords' working row, kept between calls
    std::vector<std::uint32_t> wordCounts_;  // by id, all 0 between calls
    std::vector<std::string> words_;  // by id
    std::vector<char> firstLetters_;  // by id, in lower case
    std::unordered_map<std::uint64_t, bool> alikeWords_;
    // Looked up by views, so a line or word already known costs no copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> wordIds_;
    std::vector<std::string_view> lasting_;
    std::deque<std::string> copies_;  // lines of no lasting text, which lines_ views
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> lines_;
};

}  // namespace inkslate
