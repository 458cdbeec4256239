#include "sync/merge/TokenMerge.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "sync/merge/Hunk.h"
#include "sync/merge/LineDiff.h"
#include "sync/merge/LineWords.h"
#include "sync/merge/TextIds.h"
#include "sync/merge/ThreeWayLines.h"

namespace inkslate {

namespace {

bool asciiAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The code point that starts at `at` in UTF-8, and its length.
std::pair<std::uint32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) return {lead, 1};
    std::uint32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t next = 1; next < length; ++next) point = (point << 6) | (static_cast<unsigned char>(text[at + next]) & 0x3F);
    return {point, length};
}

// The marks ICU's word rules hold inside a word ("don't", "3.5", "a_b", "l’eau"): each is a
// token of its own.
bool markInsideWord(std::uint32_t point) {
    if (point < 0x80) return !asciiAlnum(static_cast<unsigned char>(point));
    switch (point) {
    case 0x00B7: case 0x0387: case 0x055F: case 0x05F3: case 0x05F4: case 0x060C: case 0x060D: case 0x066C:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0x203F: case 0x2040: case 0x2044: case 0x2054:
    case 0xFE10: case 0xFE13: case 0xFE14: case 0xFE33: case 0xFE34: case 0xFE4D: case 0xFE4E: case 0xFE4F:
    case 0xFE50: case 0xFE52: case 0xFE54: case 0xFE55: case 0xFF07: case 0xFF0C: case 0xFF0E: case 0xFF1A:
    case 0xFF1B: case 0xFF3F: return true;
    default: return false;
    }
}

bool white(std::string_view piece) {
    return std::ranges::all_of(piece, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; });
}

// A line that keeps fewer than half of the base line's words was written over, not edited (a
// line removed and another typed in its place): the other side's edit has no place in it.
bool keepsHalfItsWords(const std::vector<std::string_view>& base, const std::vector<std::int32_t>& kept) {
    std::size_t words = 0;
    std::size_t keptWords = 0;
    for (std::size_t at = 0; at < base.size(); ++at) {
        if (!TokenMerge::isWord(base[at])) continue;
        ++words;
        keptWords += kept[at] != LineDiff::none ? 1 : 0;
    }
    // A line of no words (a table's rule, a fence) is edited only where all of it is kept.
    if (words == 0) return std::ranges::none_of(kept, [](std::int32_t at) { return at == LineDiff::none; });
    // One word changed is an edit of a line of one ("- b", "- b2") where the rest of it stands:
    // `| a | b |` where `zC0 |---|---|` stood was written over.
    if (words == 1 && keptWords == 0) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            const bool mark = !TokenMerge::isWord(base[at]) && base[at].find_first_not_of(" \t\r\n\v\f") != std::string_view::npos;
            if (mark && kept[at] == LineDiff::none) return false;
        }
        return true;
    }
    return 2 * keptWords >= words;
}

}  // namespace

bool TokenMerge::isWord(std::string_view token) {
    const auto first = static_cast<unsigned char>(token.front());
    return first >= 0x80 || asciiAlnum(first);
}

std::vector<std::string_view> TokenMerge::tokensOf(std::string_view line) {
    std::vector<std::string_view> words = LineWords::of(line);
    // Most lines hold no mark inside a word: their words are their tokens, and a long line is
    // not copied again. Once one is cut, the tokens are gathered apart.
    std::vector<std::string_view> tokens;
    bool cut = false;
    for (std::size_t index = 0; index < words.size(); ++index) {
        const std::string_view word = words[index];
        const bool whole = word.size() == 1 || word.back() == '\n' || white(word);
        std::size_t from = 0;
        for (std::size_t at = 0; !whole && at < word.size();) {
            const auto [point, length] = codePointAt(word, at);
            if (markInsideWord(point)) {
                if (!std::exchange(cut, true)) tokens.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(index));
                if (at > from) tokens.push_back(word.substr(from, at - from));
                tokens.push_back(word.substr(at, length));
                from = at + length;
            }
            at += length;
        }
        if (cut && from < word.size()) tokens.push_back(word.substr(from));
    }
    if (cut) return tokens;
    return words;
}

std::vector<std::string_view> TokenMerge::wordsOf(std::string_view line) {
    std::vector<std::string_view> words = tokensOf(line);
    std::erase_if(words, [](std::string_view token) { return !isWord(token); });
    return words;
}

std::optional<std::string> TokenMerge::merge(std::string_view base, std::string_view ours, std::string_view theirs) {
    TextIds ids;
    const std::vector<std::string_view> tokens[3] = {tokensOf(base), tokensOf(ours), tokensOf(theirs)};
    std::vector<std::uint32_t> values[3];
    for (std::size_t text = 0; text < 3; ++text) {
        values[text].reserve(tokens[text].size());
        for (const std::string_view token : tokens[text]) values[text].push_back(ids.idOf(token));
    }
    const std::vector<std::int32_t> oursKept = LineDiff::keptAs(values[0], values[1]);
    const std::vector<std::int32_t> theirsKept = LineDiff::keptAs(values[0], values[2]);
    if (!keepsHalfItsWords(tokens[0], oursKept) || !keepsHalfItsWords(tokens[0], theirsKept)) return std::nullopt;
    const std::vector<Hunk> oursHunks = Hunk::of(oursKept, values[1].size());
    const std::vector<Hunk> theirsHunks = Hunk::of(theirsKept, values[2].size());
    const auto regions = ThreeWayLines::regions(values[0].size(), values[1], values[2], oursHunks, theirsHunks);
    if (std::ranges::any_of(regions, [](const auto& region) { return region.kind == ThreeWayLines::Kind::conflict; }))
        return std::nullopt;
    std::string merged;
    merged.reserve(std::max(ours.size(), theirs.size()));
    auto append = [&](std::size_t text, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; ++at) merged += tokens[text][at];
    };
    std::size_t at = 0;
    for (const ThreeWayLines::Region& region : regions) {
        append(1, at, region.oursFrom);
        if (region.kind == ThreeWayLines::Kind::theirs) {
            append(2, region.theirsFrom, region.theirsTo);
        } else {
            append(1, region.oursFrom, region.oursTo);
        }
        at = region.oursTo;
    }
    append(1, at, tokens[1].size());
    return merged;
}

}  // namespace inkslate
