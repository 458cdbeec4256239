#include "sync/merge/EditPairing.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace inkslate {

namespace {

// The pairs (base line, side line) of one stretch, in order.
using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

class StretchAlignment {
public:
    StretchAlignment(const TextLines& base, const TextLines& side, const Hunk& hunk, LineLikeness& likeness,
                     const std::unordered_set<std::uint32_t>& moved)
        : base_(base), side_(side), hunk_(hunk), likeness_(likeness), moved_(moved), rows_(hunk.baseTo - hunk.baseFrom),
          columns_(hunk.sideTo - hunk.sideFrom), alike_(rows_ * columns_, -1) {
        // The map of ids keeps each line's words where they are as it grows.
        for (std::size_t row = 0; row < rows_; ++row) baseWords_.push_back(&likeness.idsOf(base.line(hunk.baseFrom + row)));
        for (std::size_t column = 0; column < columns_; ++column)
            sideWords_.push_back(&likeness.idsOf(side.line(hunk.sideFrom + column)));
    }

    // The pairs, as lines of the texts.
    Pairs clearPairs() {
        Pairs pairs = best();
        std::erase_if(pairs, [&](const auto& pair) { return !clear(pair.first, pair.second); });
        for (auto& [row, column] : pairs) {
            row += hunk_.baseFrom;
            column += hunk_.sideFrom;
        }
        return pairs;
    }

private:
    double alike(std::size_t row, std::size_t column) {
        double& known = alike_[row * columns_ + column];
        if (known < 0) known = measure(row, column);
        return known;
    }
    double measure(std::size_t row, std::size_t column) {
        const std::size_t baseLine = hunk_.baseFrom + row;
        const std::size_t sideLine = hunk_.sideFrom + column;
        if (base_.values[baseLine] == TextLines::missingEnd || side_.values[sideLine] == TextLines::missingEnd) return 0;
        if (moved_.contains(side_.values[sideLine])) return 0;
        return likeness_.of(*baseWords_[row], *sideWords_[column]);
    }

    // The alignment most alike in all: no two pairs cross, and ties go to the pairing that keeps
    // lines in their places from the end of the stretch.
    Pairs best() {
        std::vector<double> total((rows_ + 1) * (columns_ + 1), 0);
        auto at = [&](std::size_t row, std::size_t column) -> double& { return total[row * (columns_ + 1) + column]; };
        for (std::size_t row = 1; row <= rows_; ++row) {
            for (std::size_t column = 1; column <= columns_; ++column) {
                const double pair = alike(row - 1, column - 1);
                double most = std::max(at(row - 1, column), at(row, column - 1));
                if (pair > 0) most = std::max(most, at(row - 1, column - 1) + pair);
                at(row, column) = most;
            }
        }
        Pairs pairs;
        for (std::size_t row = rows_, column = columns_; row > 0 && column > 0;) {
            const double pair = alike(row - 1, column - 1);
            if (pair > 0 && at(row, column) == at(row - 1, column - 1) + pair) {
                pairs.emplace_back(row - 1, column - 1);
                --row;
                --column;
            } else if (at(row, column) == at(row - 1, column)) {
                --row;
            } else {
                --column;
            }
        }
        std::ranges::reverse(pairs);
        return pairs;
    }

    // A pairing is clearly right where no other line of the stretch, of another text, is as
    // alike to either of the two.
    bool clear(std::size_t row, std::size_t column) {
        const double bar = alike(row, column) * LineLikeness::clearMargin;
        const std::uint32_t baseValue = base_.values[hunk_.baseFrom + row];
        const std::uint32_t sideValue = side_.values[hunk_.sideFrom + column];
        for (std::size_t other = 0; other < rows_; ++other) {
            if (other != row && base_.values[hunk_.baseFrom + other] != baseValue && alike(other, column) >= bar) return false;
        }
        for (std::size_t other = 0; other < columns_; ++other) {
            if (other != column && side_.values[hunk_.sideFrom + other] != sideValue && alike(row, other) >= bar) return false;
        }
        return true;
    }

    const TextLines& base_;
    const TextLines& side_;
    const Hunk& hunk_;
    LineLikeness& likeness_;
    const std::unordered_set<std::uint32_t>& moved_;
    std::size_t rows_;
    std::size_t columns_;
    std::vector<double> alike_;  // worked out as asked; -1 not yet
    std::vector<const std::vector<std::uint32_t>*> baseWords_;
    std::vector<const std::vector<std::uint32_t>*> sideWords_;
};

// The pairs of a stretch: a large one is aligned in windows along its diagonal, each compared
// whole, so the cost grows with the stretch, not its square; a pairing across two windows is
// not found, and those lines stand whole. `looked`: the stretches whose lines may rival the pairs
// found (the whole stretch, or the windows aligned and a few around them).
Pairs pairsOf(const TextLines& base, const TextLines& side, const Hunk& hunk, LineLikeness& likeness,
              const std::unordered_set<std::uint32_t>& moved, const std::vector<Hunk>* near, std::vector<Hunk>& looked) {
    const std::size_t rows = hunk.baseTo - hunk.baseFrom;
    const std::size_t columns = hunk.sideTo - hunk.sideFrom;
    if (rows * columns <= EditPairing::mostComparisons) {
        looked.push_back(hunk);
        return StretchAlignment(base, side, hunk, likeness, moved).clearPairs();
    }
    Pairs pairs;
    const std::size_t windows = (std::max(rows, columns) + EditPairing::window - 1) / EditPairing::window;
    auto windowAt = [&](std::size_t at) {
        return Hunk{hunk.baseFrom + rows * at / windows, hunk.baseFrom + rows * (at + 1) / windows,
                    hunk.sideFrom + columns * at / windows, hunk.sideFrom + columns * (at + 1) / windows};
    };
    // Windows this many away from one aligned may hold its rivals.
    constexpr std::size_t rivalWindows = 8;
    std::size_t lookedTo = 0;  // windows before this one are looked at already
    for (std::size_t at = 0; at < windows; ++at) {
        const Hunk window = windowAt(at);
        if (window.baseFrom == window.baseTo || window.sideFrom == window.sideTo) continue;
        // Far from the other side's changes, which line is an edit of which changes nothing.
        if (near) {
            const auto after = std::ranges::lower_bound(*near, window.baseFrom, {}, [](const Hunk& other) { return other.baseTo; });
            if (after == near->end() || after->baseFrom > window.baseTo) continue;
        }
        const std::size_t first = std::max(lookedTo, at >= rivalWindows ? at - rivalWindows : 0);
        lookedTo = std::min(windows, at + rivalWindows + 1);
        if (first < lookedTo) {
            const Hunk from = windowAt(first);
            const Hunk to = windowAt(lookedTo - 1);
            looked.push_back({from.baseFrom, to.baseTo, from.sideFrom, to.sideTo});
        }
        const Pairs found = StretchAlignment(base, side, window, likeness, moved).clearPairs();
        pairs.insert(pairs.end(), found.begin(), found.end());
    }
    return pairs;
}

// Rivals beyond a pair's own stretch: a line the side removed elsewhere that is as alike to the
// side's line, or a line the side put in elsewhere that is as alike to the base line, makes the
// pairing a guess too (look-alike lines a shortest script matched apart).
class Rivals {
public:
    Rivals(const TextLines& base, const TextLines& side, const std::vector<Hunk>& hunks, LineLikeness& likeness,
           const std::unordered_set<std::uint32_t>& moved, const EditPairing::Elsewhere& elsewhere)
        : base_(base), side_(side), likeness_(likeness), moved_(moved), elsewhere_(elsewhere) {
        for (const Hunk& hunk : hunks) {
            for (std::size_t line = hunk.baseFrom; line < hunk.baseTo; ++line) index(baseByWord_, base, line);
            for (std::size_t line = hunk.sideFrom; line < hunk.sideTo; ++line) index(sideByWord_, side, line);
        }
    }

    bool any(std::size_t baseLine, std::size_t sideLine) {
        const auto& baseWords = likeness_.idsOf(base_.line(baseLine));
        const auto& sideWords = likeness_.idsOf(side_.line(sideLine));
        const double bar = likeness_.of(baseWords, sideWords) * LineLikeness::clearMargin;
        // Only lines that share enough of the words as they stand can be as alike: those are
        // found by counting shared words through the index, and measured whole.
        auto couldBeAsAlike = [&](const std::vector<std::uint32_t>& words, std::size_t shared, std::size_t otherSize) {
            return 2.0 * static_cast<double>(shared) / static_cast<double>(words.size() + otherSize) >= bar;
        };
        std::unordered_map<std::size_t, std::size_t> shared;
        for (const std::uint32_t word : distinct(sideWords)) {
            for (const std::size_t other : found(baseByWord_, word)) ++shared[other];
        }
        for (const auto& [other, count] : shared) {
            const auto& words = likeness_.idsOf(base_.line(other));
            if (other != baseLine && base_.values[other] != base_.values[baseLine] && couldBeAsAlike(sideWords, count, words.size()) &&
                likeness_.of(words, sideWords) >= bar)
                return true;
        }
        // Lines beyond the texts: counted by where they stand, as look-alikes are distinct lines.
        auto rivalBeyond = [&](const LinesByWord* lines, std::string_view stretch, const std::vector<std::uint32_t>& words,
                               std::string_view own, bool asBase) {
            if (!lines) return false;
            std::unordered_map<const char*, std::pair<std::string_view, std::size_t>> sharing;
            for (const std::uint32_t word : distinct(words)) {
                for (const std::string_view line : lines->holding(word)) {
                    if (line.data() >= stretch.data() && line.data() < stretch.data() + stretch.size()) continue;
                    auto& [text, count] = sharing[line.data()];
                    text = line;
                    ++count;
                }
            }
            for (const auto& [at, held] : sharing) {
                if (held.first == own) continue;
                const auto& heldWords = likeness_.idsOf(held.first);
                if (!couldBeAsAlike(words, held.second, heldWords.size())) continue;
                if ((asBase ? likeness_.of(heldWords, words) : likeness_.of(words, heldWords)) >= bar) return true;
            }
            return false;
        };
        if (rivalBeyond(elsewhere_.removed, elsewhere_.baseStretch, sideWords, base_.line(baseLine), true)) return true;
        if (likerNear(baseLine, sideWords, bar / LineLikeness::clearMargin)) return true;
        if (rivalBeyond(elsewhere_.putIn, elsewhere_.sideStretch, baseWords, side_.line(sideLine), false)) return true;
        shared.clear();
        for (const std::uint32_t word : distinct(baseWords)) {
            for (const std::size_t other : found(sideByWord_, word)) ++shared[other];
        }
        for (const auto& [other, count] : shared) {
            const auto& words = likeness_.idsOf(side_.line(other));
            if (other != sideLine && side_.values[other] != side_.values[sideLine] && !moved_.contains(side_.values[other]) &&
                couldBeAsAlike(baseWords, count, words.size()) && likeness_.of(baseWords, words) >= bar)
                return true;
        }
        return false;
    }

private:
    using ByWord = std::unordered_map<std::uint32_t, std::vector<std::size_t>>;

    // Whether a base line near the pair's (`here` alike), in the stretch or just beyond it, is
    // more alike to the side's line: the side copied that line and edited it, and the pair's base
    // line went. Only lines sharing enough of its words are measured.
    bool likerNear(std::size_t baseLine, const std::vector<std::uint32_t>& sideWords, double here) {
        const std::unordered_set<std::uint32_t> side(sideWords.begin(), sideWords.end());
        auto liker = [&](std::string_view line) {
            const std::vector<std::uint32_t>& words = likeness_.idsOf(line);
            const auto shared = std::ranges::count_if(words, [&](std::uint32_t word) { return side.contains(word); });
            if (2.0 * static_cast<double>(shared) / static_cast<double>(sideWords.size() + words.size()) <= here) return false;
            return likeness_.of(words, sideWords) > here;
        };
        const std::size_t from = baseLine - std::min(baseLine, EditPairing::window);
        const std::size_t to = std::min(base_.size(), baseLine + EditPairing::window + 1);
        for (std::size_t at = from; at < to; ++at) {
            if (base_.values[at] == base_.values[baseLine] || base_.values[at] == TextLines::missingEnd) continue;
            if (liker(base_.line(at))) return true;
        }
        for (const std::string_view beyond : {from == 0 ? elsewhere_.baseBefore : std::string_view(),
                                              to == base_.size() ? elsewhere_.baseAfter : std::string_view()}) {
            for (std::size_t at = 0; at < beyond.size();) {
                const std::size_t end = std::min(beyond.find('\n', at), beyond.size() - 1) + 1;
                if (liker(beyond.substr(at, end - at))) return true;
                at = end;
            }
        }
        return false;
    }

    // A word that stands in many lines tells little; such lines are not looked through.
    static constexpr std::size_t mostLinesOfAWord = 64;

    void index(ByWord& byWord, const TextLines& lines, std::size_t line) {
        if (lines.values[line] == TextLines::missingEnd) return;
        for (const std::uint32_t word : likeness_.idsOf(lines.line(line))) {
            std::vector<std::size_t>& holding = byWord[word];
            if (holding.empty() || holding.back() != line) holding.push_back(line);
        }
    }
    static std::vector<std::uint32_t> distinct(std::vector<std::uint32_t> words) {
        std::ranges::sort(words);
        words.erase(std::ranges::unique(words).begin(), words.end());
        return words;
    }
    static const std::vector<std::size_t>& found(const ByWord& byWord, std::uint32_t word) {
        static const std::vector<std::size_t> none;
        const auto at = byWord.find(word);
        return at == byWord.end() || at->second.size() > mostLinesOfAWord ? none : at->second;
    }

    const TextLines& base_;
    const TextLines& side_;
    LineLikeness& likeness_;
    // A line moved as it was rivals nothing: the line it left may be edited in its place.
    const std::unordered_set<std::uint32_t>& moved_;
    ByWord baseByWord_;
    ByWord sideByWord_;
    const EditPairing::Elsewhere& elsewhere_;
};

}  // namespace

std::vector<Hunk> EditPairing::split(const TextLines& base, const TextLines& side, const std::vector<Hunk>& hunks,
                                     LineLikeness& likeness, const std::function<bool(const Hunk&)>& keepWhole,
                                     const std::unordered_set<std::uint32_t>& moved,
                                     const Elsewhere& elsewhere) {
    std::vector<Hunk> split;
    std::vector<Pairs> pairs(hunks.size());
    std::vector<Hunk> looked;
    for (std::size_t at = 0; at < hunks.size(); ++at) {
        const Hunk& hunk = hunks[at];
        if (hunk.baseFrom == hunk.baseTo || hunk.sideFrom == hunk.sideTo || keepWhole(hunk)) {
            looked.push_back(hunk);
            continue;
        }
        pairs[at] = pairsOf(base, side, hunk, likeness, moved, elsewhere.near, looked);
    }
    Rivals rivals(base, side, looked, likeness, moved, elsewhere);
    for (std::size_t at = 0; at < hunks.size(); ++at) {
        const Hunk& hunk = hunks[at];
        if (hunk.baseFrom == hunk.baseTo || hunk.sideFrom == hunk.sideTo || keepWhole(hunk)) {
            split.push_back(hunk);
            continue;
        }
        std::size_t baseAt = hunk.baseFrom;
        std::size_t sideAt = hunk.sideFrom;
        for (const auto& [baseLine, sideLine] : pairs[at]) {
            if (rivals.any(baseLine, sideLine)) continue;
            if (baseLine > baseAt || sideLine > sideAt) split.push_back({baseAt, baseLine, sideAt, sideLine});
            if (!split.empty() && split.back().edits && split.back().baseTo == baseLine && split.back().sideTo == sideLine) {
                ++split.back().baseTo;
                ++split.back().sideTo;
            } else {
                split.push_back({baseLine, baseLine + 1, sideLine, sideLine + 1, true});
            }
            baseAt = baseLine + 1;
            sideAt = sideLine + 1;
        }
        if (baseAt < hunk.baseTo || sideAt < hunk.sideTo) split.push_back({baseAt, hunk.baseTo, sideAt, hunk.sideTo});
    }
    return split;
}

}  // namespace inkslate
