#include "sync/merge/MoveSearch.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "sync/merge/ConflictMerge.h"
#include "sync/merge/TokenMerge.h"

namespace inkslate {

namespace {

constexpr std::size_t mostBytesCompared = 1 << 20;  // by the search for a line moved and edited

// The side's hunk over a base line, if it changed it.
const Hunk* hunkOver(const MergeState& m, std::size_t side, std::size_t line) {
    const std::vector<Hunk>& hunks = m.kept[side].hunks;
    const auto hunk = std::ranges::upper_bound(hunks, line, {}, [](const Hunk& each) { return each.baseFrom; });
    if (hunk == hunks.begin() || std::prev(hunk)->baseTo <= line) return nullptr;
    return &*std::prev(hunk);
}

// Where a side first holds a line.
std::size_t placeOf(const MergeState& m, std::size_t side, std::uint32_t value) {
    return static_cast<std::size_t>(std::ranges::find(m.sides[side].values, value) - m.sides[side].values.begin());
}

// The side's line that edits a base line in its place, as ConflictMerge pairs them: none
// where the side removed it, rewrapped it, or wrote a line the base holds in its place, or
// one more like another base line (ConflictMerge::moreLikeAnother: that one's edit, perhaps).
std::optional<std::size_t> editOf(MergeState& m, std::size_t side, std::size_t line, bool* guessed = nullptr) {
    const Hunk* found = hunkOver(m, side, line);
    if (!found || found->sideFrom == found->sideTo) return std::nullopt;
    const auto paired = m.pairedLines(side, *found);
    if (!paired) return std::nullopt;
    for (const auto& [from, to] : *paired) {
        if (from != line - found->baseFrom) continue;
        if (to == ConflictMerge::none || m.counts(0)[m.sides[side].values[found->sideFrom + to]] != 0) return std::nullopt;
        if (ConflictMerge::moreLikeAnother(m.base.lines[line], m.sides[side].lines[found->sideFrom + to], m.baseLines(), m.words,
                                           m.baseLineBytesLeft))
            return std::nullopt;
        if (guessed) {
            const std::span<const std::string_view> was(m.base.lines.data() + found->baseFrom, found->baseTo - found->baseFrom);
            const std::span<const std::string_view> written(m.sides[side].lines.data() + found->sideFrom, found->sideTo - found->sideFrom);
            std::vector<char> baseHolds;
            for (std::size_t at = found->sideFrom; at < found->sideTo; ++at) baseHolds.push_back(m.counts(0)[m.sides[side].values[at]] != 0);
            *guessed = ConflictMerge::pairingGuessed(was, written, from, to, baseHolds, m.words);
        }
        return found->sideFrom + to;
    }
    return std::nullopt;
}

// Whether the side's hunk over a base line is a block, its lines no edits one by one.
bool rewroteAsABlock(const MergeState& m, std::size_t side, std::size_t line) {
    const Hunk* found = hunkOver(m, side, line);
    if (!found || found->sideFrom == found->sideTo) return false;
    return !m.pairedLines(side, *found);
}

// The mover's one copy of a base line stands no more.
void dropCopy(MergeState& m, std::size_t mover, std::uint32_t value) {
    const std::size_t place = placeOf(m, mover, value);
    if (!m.inGitConflict(mover, place)) return;  // git's clean text holds it
    m.replaced[mover].try_emplace(place, std::string_view());
}

// Where the base holds a line it holds once.
std::size_t baseLineOf(MergeState& m, std::uint32_t value) {
    if (m.baseLineOf.empty()) {
        for (std::size_t at = 0; at < m.base.size(); ++at) {
            if (m.counts(0)[m.base.values[at]] == 1) m.baseLineOf[m.base.values[at]] = at;
        }
    }
    return m.baseLineOf.at(value);
}

// The base's lines without their line ends: a side's line that is one of them, its line end
// added or taken away, is that line, not an edit of another.
const std::unordered_set<std::string_view>& baseBodies(MergeState& m) {
    if (m.baseBodies.empty()) {
        for (const std::string_view line : m.base.lines) m.baseBodies.insert(MergeState::bodyOf(line));
    }
    return m.baseBodies;
}

// Whether another line the side put in (anywhere, in a conflict too) keeps as many of the
// line's words as the one found: that one may be a look-alike's edit (`| rice | zC2 1 |`
// for `| eggs | 1 |`, where `| eggs | zE0 1 |` stands in a conflict), so no move is certain.
bool keptAsWellElsewhere(MergeState& m, std::size_t side, std::string_view line, std::size_t found, std::size_t& compared) {
    const std::size_t keptByFound = m.words.kept(line, m.sides[side].lines[found]);
    for (std::size_t at = 0; at < m.sides[side].size(); ++at) {
        const std::string_view other = m.sides[side].lines[at];
        if (at == found || !m.kept[side].wrote(at) || MergeState::blank(other)) continue;
        compared += other.size() + line.size();
        if (compared > mostBytesCompared || m.words.kept(line, other) >= keptByFound) return true;
    }
    return false;
}

// Whether a line a side put in keeps half the words of a base line other than `line` that the
// side did not keep (a look-alike it may edit, `| buy milk | 2 |` beside `| milk | 3 |`):
// then it is no certain move of `line`. Counted into the bytes compared.
bool editsAnotherRemoved(MergeState& m, std::size_t side, std::string_view line, std::string_view candidate, std::size_t& compared) {
    for (std::size_t at = 0; at < m.base.size(); ++at) {
        if (m.kept[side].keeps(at) || m.base.lines[at] == line) continue;
        compared += m.base.lines[at].size() + candidate.size();
        if (m.words.kept(m.base.lines[at], candidate) > 0) return true;
    }
    return false;
}

// The one line a side put in where git takes its change (none of the base's) that git's merge
// of tokens merges cleanly with a base line and the other side's edit of it, and the merge;
// nothing where none or several are. A line more like another base line may be that one's
// edit (ConflictMerge::moreLikeAnother), so it is none. Within a bound of bytes compared, for
// a side that put in much.
std::optional<std::size_t> movedAndEdited(MergeState& m, std::size_t mover, std::string_view line, std::string_view edited,
                                          std::string& merged) {
    std::optional<std::size_t> found;
    std::size_t compared = 0;
    for (const auto& [from, to] : m.taken[mover]) {
        for (std::size_t at = from; at < to; ++at) {
            const std::string_view candidate = m.sides[mover].lines[at];
            if (!m.kept[mover].wrote(at) || MergeState::blank(candidate) || baseBodies(m).contains(MergeState::bodyOf(candidate)))
                continue;
            compared += candidate.size() + line.size() + edited.size();
            if (compared > mostBytesCompared) return std::nullopt;
            auto clean = TokenMerge::merge(line, candidate, edited);
            if (!clean || editsAnotherRemoved(m, mover, line, candidate, compared) ||
                ConflictMerge::moreLikeAnother(line, candidate, m.baseLines(), m.words, m.baseLineBytesLeft))
                continue;
            if (found) return std::nullopt;
            found = at;
            merged = std::move(*clean);
        }
    }
    if (found && keptAsWellElsewhere(m, mover, line, *found, compared)) return std::nullopt;
    return found;
}

// Whether a side removed a base line, leaving no edit of it in its place (as ConflictMerge
// pairs a hunk's lines).
bool removedAlone(MergeState& m, std::size_t side, std::size_t line, std::size_t mostBytesRead = 0) {
    const Hunk* found = hunkOver(m, side, line);
    if (!found) return false;
    if (found->sideFrom == found->sideTo) return true;
    const auto paired = m.pairedLines(side, *found);
    if (!paired) return false;
    // Written over by a blank line, a base line, or (where its words may be read) a line that
    // keeps too little of it to be its edit (one line for one pairs whatever it keeps), it
    // left no edit of itself.
    const auto pair = std::ranges::find(*paired, line - found->baseFrom, [](const auto& each) { return each.first; });
    if (pair == paired->end()) return false;
    if (pair->second == ConflictMerge::none) return true;
    const std::size_t at = found->sideFrom + pair->second;
    return MergeState::blank(m.sides[side].lines[at]) || m.counts(0)[m.sides[side].values[at]] != 0 ||
           (m.base.lines[line].size() + m.sides[side].lines[at].size() <= mostBytesRead &&
            m.words.kept(m.base.lines[line], m.sides[side].lines[at]) == 0);
}

void findMove(MergeState& m, std::size_t line, bool inRegion) {
    const std::uint32_t value = m.base.values[line];
    if (m.counts(0)[value] != 1 || !m.base.lines[line].ends_with('\n')) return;
    struct Move {
        std::size_t place;  // the mover's line, the moved one
        std::size_t edit;   // the other's edit in the line's place
        std::string merged;
    };
    std::optional<Move> moves[2];
    for (const std::size_t mover : {std::size_t{0}, std::size_t{1}}) {
        const std::size_t other = 1 - mover;
        if (m.kept[mover].keeps(line) || m.counts(1 + other)[value] != 0) continue;
        // A blank line has no edit to follow it: moved as it was by one side with the lines
        // around it and removed by the other, it goes.
        if (MergeState::blank(m.base.lines[line])) {
            if (m.counts(1 + mover)[value] == 1 && removedAlone(m, mover, line) && !editOf(m, other, line)) dropCopy(m, mover, value);
            continue;
        }
        // A line the mover wrote in its place (`call` where `## call` stood) may edit it, but
        // the mover holds it as it was elsewhere: where the other removed it, it goes. A line
        // it wrote in the moved line's place that keeps none of its words is no edit of it
        // either: read where the mover holds the other's edit as it is, or the lines are short
        // (the words of two long lines cost as the search for a moved line is bounded).
        bool guessed = false;
        const auto edit = editOf(m, other, line, &guessed);
        const bool holdsTheEdit = edit && m.counts(1 + mover)[value] == 0 && m.counts(1 + mover)[m.sides[other].values[*edit]] == 1;
        const bool alone = removedAlone(m, mover, line, holdsTheEdit ? std::numeric_limits<std::size_t>::max() : mostBytesCompared);
        if (!alone && m.counts(1 + mover)[value] != 1) continue;
        // The other's edit may be a look-alike it wrote beside it: no certain move, unless the
        // mover holds that very line (the same edit made on both sides, whatever it was of).
        // Where the edit is no guess, the mover holding the line only as it was elsewhere,
        // the edit stands where the other wrote it and the mover's copy does not stand too.
        if (edit && (!alone || (guessed && m.counts(1 + mover)[m.sides[other].values[*edit]] == 0))) {
            if (!guessed && m.counts(1 + mover)[value] == 1 && rewroteAsABlock(m, mover, line)) dropCopy(m, mover, value);
            continue;
        }
        // Removed by the other side, or rewritten with lines around it: it goes (what the
        // other wrote stands).
        if (!edit || !inRegion) {
            if (!edit && m.counts(1 + mover)[value] == 1) dropCopy(m, mover, value);
            continue;
        }
        const std::string_view edited = m.sides[other].lines[*edit];
        std::optional<std::size_t> place;
        std::string merged;
        if (m.counts(1 + mover)[value] == 1) {
            place = placeOf(m, mover, value);
            merged = edited;
        } else if (const std::uint32_t editValue = m.sides[other].values[*edit]; m.counts(1 + mover)[value] == 0 && m.counts(1 + mover)[editValue] == 1) {
            // The mover holds the other's edit as it is, once (put in elsewhere, in a conflict
            // too): the same edit made on both sides, moved.
            const auto at = placeOf(m, mover, editValue);
            if (m.kept[mover].wrote(at)) place = at;
            merged = edited;
        } else if (m.counts(1 + mover)[value] == 0) {
            place = movedAndEdited(m, mover, m.base.lines[line], edited, merged);
        }
        // A line a move already took or filled is no place for another (two edits that each
        // read the other's line as a move would both go).
        if (!place || m.replaced[mover].contains(*place) || m.goneEdits[mover].contains(*place) || m.replaced[other].contains(*edit))
            continue;
        moves[mover] = {*place, *edit, std::move(merged)};
    }
    // Each side read as moving the line (and the other as editing it in place): neither line
    // in its place is an edit of it, and each stands as written (two moves that each took the
    // other's in-place line along would both go).
    if (moves[0] && moves[1]) return;
    for (const std::size_t mover : {std::size_t{0}, std::size_t{1}}) {
        if (!moves[mover]) continue;
        m.replaced[mover][moves[mover]->place] = m.made.emplace_back(std::move(moves[mover]->merged));
        m.movedAway[1 - mover].insert(line);
        m.goneEdits[1 - mover].insert(moves[mover]->edit);
    }
}

}  // namespace

void MoveSearch::findMoves(MergeState& m, const MergeState::Region& region) {
    for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) findMove(m, line, true);
    for (const std::size_t side : {std::size_t{0}, std::size_t{1}}) {
        const auto [from, to] = MergeState::sideRange(side, region, true);
        for (std::size_t at = from; at < to; ++at) {
            const std::uint32_t value = m.sides[side].values[at];
            if (!m.kept[side].wrote(at) || m.counts(0)[value] != 1) continue;
            const std::size_t line = baseLineOf(m, value);
            if (line < region.baseFrom || line >= region.baseTo) findMove(m, line, false);
        }
    }
}

}  // namespace inkslate
