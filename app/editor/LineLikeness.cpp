#include "app/editor/LineLikeness.h"

#include <algorithm>
#include <cstddef>

#include "app/editor/ShortestDiff.h"
#include "sync/merge/LineWords.h"

namespace inkslate {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The line without the markers it starts with: indentation, quote marks, a list item's marker or
// number, a task box, heading marks.
std::string_view withoutLeadingMarkers(std::string_view line) {
    auto skipSpace = [&] {
        while (!line.empty() && space(line.front())) line.remove_prefix(1);
    };
    // A marker counts only followed by a space or the end of the line.
    auto endsMarker = [&](std::size_t length) { return line.size() == length || space(line[length]); };
    skipSpace();
    while (!line.empty() && line.front() == '>') {
        line.remove_prefix(1);
        skipSpace();
    }
    if (!line.empty() && (line.front() == '-' || line.front() == '*' || line.front() == '+') && endsMarker(1)) {
        line.remove_prefix(1);
        skipSpace();
    } else {
        std::size_t digits = 0;
        while (digits < line.size() && digits < 9 && digit(line[digits])) ++digits;
        if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')') && endsMarker(digits + 1)) {
            line.remove_prefix(digits + 1);
            skipSpace();
        }
    }
    if (line.size() >= 3 && line[0] == '[' && line[2] == ']' && (line[1] == ' ' || line[1] == 'x' || line[1] == 'X') &&
        endsMarker(3)) {
        line.remove_prefix(3);
        skipSpace();
    }
    std::size_t hashes = 0;
    while (hashes < line.size() && hashes < 6 && line[hashes] == '#') ++hashes;
    if (hashes > 0 && endsMarker(hashes)) {
        line.remove_prefix(hashes);
        skipSpace();
    }
    return line;
}

// A word says something where it holds a letter or a digit; characters beyond ASCII count as
// such (letters of other scripts, emoji), ASCII punctuation and pipes do not.
bool saysSomething(std::string_view word) {
    return std::ranges::any_of(word, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || digit(c) || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    });
}

// Calls `each` with the words of a line, reading a long line in pieces cut where a space meets
// an ASCII character that starts a word, which every word boundary falls between: the words of a
// line of megabytes never stand in memory all at once.
template <class Each>
void forEachWord(std::string_view line, Each each) {
    constexpr std::size_t piece = 16 * 1024;
    std::string_view rest = withoutLeadingMarkers(line);
    while (!rest.empty()) {
        std::size_t cut = rest.size();
        if (rest.size() > 2 * piece) {
            cut = piece;
            while (cut < rest.size() && !(rest[cut - 1] == ' ' && static_cast<unsigned char>(rest[cut]) > ' ' &&
                                          static_cast<unsigned char>(rest[cut]) < 0x80))
                ++cut;
        }
        for (const std::string_view word : LineWords::of(rest.substr(0, cut))) {
            if (saysSomething(word)) each(word);
        }
        rest.remove_prefix(cut);
    }
}

}  // namespace

const std::vector<std::uint32_t>& LineLikeness::idsOf(std::string_view line) {
    const auto found = lines_.find(line);
    if (found != lines_.end()) return found->second;
    std::vector<std::uint32_t> ids;
    forEachWord(line, [&](std::string_view word) {
        auto at = wordIds_.find(word);
        if (at == wordIds_.end()) {
            at = wordIds_.emplace(std::string(word), static_cast<std::uint32_t>(words_.size())).first;
            words_.emplace_back(word);
            const char first = word.front();
            firstLetters_.push_back(first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first);
        }
        ids.push_back(at->second);
    });
    return lines_.emplace(std::string_view(copies_.emplace_back(line)), std::move(ids)).first->second;
}

bool LineLikeness::sameWord(std::uint32_t a, std::uint32_t b) {
    if (a == b) return true;
    // Every way of being the same word keeps the first letter.
    if (firstLetters_[a] != firstLetters_[b]) return false;
    const std::uint64_t key = (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
    const auto found = alikeWords_.find(key);
    if (found != alikeWords_.end()) return found->second;
    const std::string& x = words_[a];
    const std::string& y = words_[b];
    // A number is the same number only as it stands: "1" and "10", "1234" and "1243" differ.
    auto number = [](const std::string& word) { return std::ranges::all_of(word, [](char c) { return digit(c); }); };
    if (number(x) || number(y)) {
        alikeWords_.emplace(key, false);
        return false;
    }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The same but for case, or typed on: one the start of the other ("b", "b2").
    const std::string& shorter = x.size() <= y.size() ? x : y;
    const std::string& longer = x.size() <= y.size() ? y : x;
    bool same = std::equal(shorter.begin(), shorter.end(), longer.begin(), [&](char p, char q) { return lower(p) == lower(q); });
    // A slip of the keys in a word long enough to tell: the same first letter, and two thirds of
    // the longer kept in order ("Tilte", "Title"; not "read", "bread"). Nobody types a word of
    // more than a few dozen letters; longer runs (a link, encoded data) are compared as they are.
    if (!same && std::min(x.size(), y.size()) >= 4 && std::max(x.size(), y.size()) <= mostLettersOfATypedWord) {
        std::vector<std::uint32_t> xs(x.begin(), x.end());
        std::vector<std::uint32_t> ys(y.begin(), y.end());
        same = 3 * ShortestDiff::commonLength(xs, ys) >= 2 * std::max(x.size(), y.size());
    }
    alikeWords_.emplace(key, same);
    return same;
}

std::size_t LineLikeness::commonWords(std::span<const std::uint32_t> base, std::span<const std::uint32_t> side) {
    // Two long lines (a pasted paragraph, data on one line): words compared as they stand, by a
    // shortest script of bounded length; a line changed more than that is no edit.
    if (base.size() * side.size() > mostWordPairs) {
        // Most pairs of long lines share too few words to be edits: the words they hold in
        // common, in any order, tell that before any script is looked for.
        // Counted by id (ids are few and dense), not by sorting copies of both lines.
        const std::uint32_t most = std::max(std::ranges::max(base), std::ranges::max(side));
        if (wordCounts_.size() <= most) wordCounts_.resize(std::size_t{most} + 1, 0);
        for (const std::uint32_t word : base) ++wordCounts_[word];
        std::size_t shared = 0;
        for (const std::uint32_t word : side) {
            if (wordCounts_[word] > 0) {
                --wordCounts_[word];
                ++shared;
            }
        }
        for (const std::uint32_t word : base) wordCounts_[word] = 0;
        if (2 * shared < base.size()) return shared;
        const auto kept = ShortestDiff::keptAs(base, side, mostEditsOfALongLine);
        if (!kept) return 0;
        return static_cast<std::size_t>(std::ranges::count_if(*kept, [](std::int32_t at) { return at != ShortestDiff::none; }));
    }
    std::vector<std::size_t>& row = row_;
    row.assign(side.size() + 1, 0);
    for (const std::uint32_t each : base) {
        // Most pairs differ in their first letter: told apart here, without a call.
        const char first = firstLetters_[each];
        std::size_t diagonal = 0;
        for (std::size_t j = 0; j < side.size(); ++j) {
            const std::size_t above = row[j + 1];
            const bool same = each == side[j] || (first == firstLetters_[side[j]] && sameWord(each, side[j]));
            row[j + 1] = same ? diagonal + 1 : std::max(above, row[j]);
            diagonal = above;
        }
    }
    return row[side.size()];
}

double LineLikeness::of(std::span<const std::uint32_t> base, std::span<const std::uint32_t> side) {
    if (base.empty() || side.empty()) return 0;
    const std::size_t common = commonWords(base, side);
    const bool keepsMost = 2 * common > base.size() || (2 * common == base.size() && base.size() >= 4);
    if (!keepsMost) return 0;
    return 2.0 * static_cast<double>(common) / static_cast<double>(base.size() + side.size());
}

}  // namespace inkslate
