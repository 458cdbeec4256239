/*
 * Takes surplus copies of lines that both sides moved out of the merged output. Both passes work
 * alike: they gather the lines in question from the base and the counts, let placesIn find where
 * each stands in the output, mark the copies to go, and remove them together at the end. Marking
 * first matters, since the places found are indexes that an earlier removal would shift. They need
 * the output filled and git's own conflicts recorded beforehand.
 */
#include "sync/merge/MovedByBoth.h"

#include <functional>
#include <optional>

#include "sync/merge/LineDiff.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = LineDiff::none;

// A base line (once, not blank) both sides took from its place, each putting in once the same
// line new to the base, the only such line that keeps half its words: moved and edited alike
// by both (a box moved and ticked), which stands once as a line moved by both. Bounded in
// pairs of lines compared.
void addLinesMovedAndEditedAlike(MergeState& m, std::unordered_map<std::string_view, std::vector<std::size_t>>& moved) {
    constexpr std::size_t mostPairs = 1 << 16;
    std::vector<std::string_view> gone;
    for (std::size_t line = 0; line < m.base.size(); ++line) {
        const std::uint32_t value = m.base.values[line];
        if (m.counts(0)[value] == 1 && m.counts(1)[value] == 0 && m.counts(2)[value] == 0 && !MergeState::blank(m.base.lines[line]))
            gone.push_back(m.base.lines[line]);
    }
    if (gone.empty()) return;
    std::vector<std::string_view> bothPutIn;
    for (std::size_t at = 0; at < m.sides[0].size(); ++at) {
        const std::uint32_t value = m.sides[0].values[at];
        if (m.counts(0)[value] == 0 && m.counts(1)[value] == 1 && m.counts(2)[value] == 1 && !MergeState::blank(m.sides[0].lines[at]))
            bothPutIn.push_back(m.sides[0].lines[at]);
    }
    // The bound is on the product: 300 lines gone and 300 put in make 90000 pairs, over 65536, so
    // none is compared and no edited move is added.
    if (bothPutIn.empty() || gone.size() * bothPutIn.size() > mostPairs) return;
    for (const std::string_view line : gone) {
        std::optional<std::string_view> edit;
        bool several = false;
        for (const std::string_view candidate : bothPutIn) {
            if (m.words.kept(line, candidate) == 0) continue;
            // A second candidate that keeps enough of the words leaves it open which is the edit,
            // so neither is taken.
            several = several || edit.has_value();
            edit = candidate;
        }
        // Keyed by the edited line, not the base's, as that is the text standing in the output.
        // Its places are filled in later by placesIn.
        if (edit && !several) moved.try_emplace(*edit);
    }
}

// Whether a line is a view into a side's text.
bool viewOf(const MergeState& m, std::size_t side, std::string_view line) {
    const std::vector<std::string_view>& lines = m.sides[side].lines;
    if (lines.empty()) return false;
    // std::less orders pointers even into different texts, where a plain < promises nothing. The
    // text alone could not tell the sides apart, as both hold the same line.
    const std::less<const char*> less;
    return !less(line.data(), lines.front().data()) && less(line.data(), lines.back().data() + lines.back().size());
}

// Whether both sides took a base line from its place, and it is no blank line.
bool movedByBoth(const MergeState& m, std::size_t line) {
    // This tells only that neither side kept the line in place; that they still hold it elsewhere
    // is for the caller to check by the counts.
    return m.kept[0].toSide[line] == none && m.kept[1].toSide[line] == none && !MergeState::blank(m.base.lines[line]);
}

}  // namespace

void MovedByBoth::dropLinesMovedByBoth(MergeState& m) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> moved;
    for (std::size_t line = 0; line < m.base.size(); ++line) {
        const std::uint32_t value = m.base.values[line];
        if (movedByBoth(m, line) && m.counts(0)[value] == 1 && m.counts(1)[value] == 1 && m.counts(2)[value] == 1)
            moved.try_emplace(m.base.lines[line]);
    }
    addLinesMovedAndEditedAlike(m, moved);
    if (moved.empty()) return;
    m.placesIn(moved);
    // Each gathered line stands once in each side, so one place per side is enough and both
    // lookups below find theirs.
    std::unordered_map<std::uint32_t, std::size_t> placeIn[2];
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t at = 0; at < m.sides[side].size(); ++at) {
            if (moved.contains(m.sides[side].lines[at])) placeIn[side].emplace(m.sides[side].values[at], at);
        }
    }
    std::vector<char> drop(m.out.size(), 0);
    for (const auto& [line, places] : moved) {
        // A single copy is already right, and any other number is not one move from each side.
        if (places.size() != 2) continue;
        if (m.out[places[0]].fromConflict || m.out[places[1]].fromConflict) {
            // With places 3 and 9, 9 goes if it came from a conflict, even when 3 did too;
            // otherwise 3 goes.
            drop[m.out[places[1]].fromConflict ? places[1] : places[0]] = 1;
        } else if (m.out[places[0]].fromTheirs != m.out[places[1]].fromTheirs) {
            const std::uint32_t value = *m.ids.find(line);
            const bool oursInConflict = m.inGitConflict(0, placeIn[0].at(value));
            if (oursInConflict != m.inGitConflict(1, placeIn[1].at(value))) {
                // Exactly one side's copy lies in a conflict of git's, and that one goes: ours
                // when oursInConflict is true, theirs when it is false. If git has both in
                // conflicts or both outside, the two stand.
                for (const std::size_t at : places) drop[at] = m.out[at].fromTheirs != oursInConflict;
            }
        }
    }
    m.dropMarked(drop);
}

void MovedByBoth::dropMoveOfACopy(MergeState& m) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> moved;
    std::unordered_map<std::string_view, std::size_t> once;  // the side holding it once
    for (std::size_t line = 0; line < m.base.size(); ++line) {
        const std::uint32_t value = m.base.values[line];
        if (!movedByBoth(m, line) || m.counts(0)[value] != 1) continue;
        // The number stored is the side's index, 1 for theirs and 0 for ours; the two conditions
        // cannot both hold.
        if (m.counts(1)[value] > 1 && m.counts(2)[value] == 1) once.try_emplace(m.base.lines[line], 1);
        if (m.counts(2)[value] > 1 && m.counts(1)[value] == 1) once.try_emplace(m.base.lines[line], 0);
        if (once.contains(m.base.lines[line])) moved.try_emplace(m.base.lines[line]);
    }
    if (moved.empty()) return;
    m.placesIn(moved);
    std::vector<char> drop(m.out.size(), 0);
    for (const auto& [line, places] : moved) {
        const std::size_t side = once.at(line);
        // 2 - side picks the count of the side with several. If ours holds the line three times
        // and theirs once, side is 1, counts(1) gives 3, and only four copies in the output lead
        // to a removal.
        if (places.size() != m.counts(2 - side)[*m.ids.find(line)] + 1) continue;
        std::optional<std::size_t> copy;
        for (const std::size_t at : places) {
            if (!m.out[at].fromConflict) continue;
            copy = at;
            // A conflict's copy cut from the text of the side holding it once ends the search;
            // without one, copy is left at the last from a conflict, and with no conflict copy
            // nothing goes.
            if (viewOf(m, side, m.out[at].text)) break;
        }
        if (copy) drop[*copy] = 1;
    }
    m.dropMarked(drop);
}

}  // namespace inkslate
