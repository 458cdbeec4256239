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

// How alike two lines are, the measure paragraph alignment uses to tell a paragraph edited from
// one replaced. Lines of notes share most of their bytes (`- [ ] `, `1. `, `| `, `## `), so
// likeness is a matter of the words a line says, not of its Markdown markers or punctuation.
// Ids of words are kept for one alignment, so each line is read once.
class LineLikeness {
public:
    // The words of a line as ids, remembered by the line's text.
    const std::vector<std::uint32_t>& idsOf(std::string_view line);

    // How alike a line is to a base line, in (0, 1] where it is an edit of it (the share of the
    // words the two have in common), 0 where it is not.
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
    std::deque<std::string> copies_;  // the lines lines_ views
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> lines_;
};

}  // namespace inkslate
