/*
 * Merges two edited texts with their base, and gathers a text's lines into a table with a bit per
 * text. Unchanged or equal sides return at once and oversized texts are joined whole; any other
 * merge builds one MergeState that every pass works on. Regions are settled first, then moves are
 * looked for, the regions emitted, and duplicate or misplaced lines dealt with before the text is
 * taken out.
 */
#include "sync/merge/TextMerge.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "sync/merge/AgreedOrder.h"
#include "sync/merge/LineCopies.h"
#include "sync/merge/LookAlikeAlignment.h"
#include "sync/merge/MergeOutput.h"
#include "sync/merge/MergeState.h"
#include "sync/merge/MoveSearch.h"

namespace inkslate {

namespace {

bool anyConflict(const std::vector<MergeState::Region>& regions) { return std::ranges::any_of(regions, MergeState::isConflict); }

// git's regions, read again where a side is better read otherwise, then the passes in order.
std::string merged(MergeState& m) {
    std::vector<MergeState::Region> regions = m.regionsOf();
    // Copied before the passes below can replace the regions, so the state keeps the first
    // reading's conflicts even once they are settled.
    std::ranges::copy_if(regions, std::back_inserter(m.gitConflicts), MergeState::isConflict);
    // Each pass runs only while a conflict is left; where it returns true the line ranges are
    // stale and are read again before the next use.
    if (anyConflict(regions) && LookAlikeAlignment::compareInPlace(m)) regions = m.regionsOf();
    if (anyConflict(regions) && LookAlikeAlignment::alignLookAlikes(m, regions)) regions = m.regionsOf();
    if (anyConflict(regions) && LookAlikeAlignment::keepLinesInPlaceOfBlanks(m, regions)) regions = m.regionsOf();
    for (const MergeState::Region& region : regions) {
        if (region.kind == ThreeWayLines::Kind::ours) m.taken[0].emplace_back(region.oursFrom, region.oursTo);
        if (region.kind == ThreeWayLines::Kind::theirs) m.taken[1].emplace_back(region.theirsFrom, region.theirsTo);
    }
    for (const MergeState::Region& region : regions) {
        if (MergeState::isConflict(region)) MoveSearch::findMoves(m, region);
    }
    MergeOutput::emitRegions(m, regions);
    if (anyConflict(regions)) {
        LineCopies::keepSpareCopies(m);
        LineCopies::dropLinesMovedByBoth(m);
        LineCopies::dropMoveOfACopy(m);
        AgreedOrder::keepAgreedOrder(m);
    } else {
        LineCopies::dropLinesMovedByBoth(m);
    }
    if (!m.earlier->empty() || m.earlierOnDemand) {
        LineCopies::dropDoubledAdditions(m);
        LineCopies::changeTwoVersionsOnce(m);
    }
    if (anyConflict(regions)) LineCopies::dropTwinLastLines(m);
    return MergeOutput::text(m);
}

}  // namespace

void TextMerge::addLines(std::string_view text, std::size_t number, Lines& lines) {
    // Shifting a 64-bit value by 64 or more is undefined, so text 70 shares bit 63.
    const std::uint64_t bit = std::uint64_t{1} << std::min<std::size_t>(number, 63);
    for (std::size_t from = 0; from < text.size();) {
        // Without a further newline the minimum falls back to the last byte: the bytes a, LF, b
        // give [0, 2) and [2, 3). An empty text never gets here, so the size less one cannot wrap.
        const std::size_t end = std::min(text.find('\n', from), text.size() - 1) + 1;
        lines[text.substr(from, end - from)] |= bit;
        from = end;
    }
}

std::string TextMerge::merge(std::string_view base, std::string_view ours, std::string_view theirs,
                             const Lines& earlier, const LinesOnDemand& earlierOnDemand,
                             const InsertionOrder::TextOnDemand& joinedText) {
    if (ours == theirs || theirs == base) return std::string(ours);
    if (ours == base) return std::string(theirs);
    // Lines are counted in 32 bits: texts past that stand whole, one after the other.
    constexpr std::size_t largest = std::numeric_limits<std::int32_t>::max() - 1;
    if (base.size() > largest || ours.size() > largest || theirs.size() > largest) {
        // The lesser text in byte order goes first, so swapping the sides changes nothing; the
        // added line end keeps their lines from running together.
        std::string both(std::min(ours, theirs));
        if (!both.empty() && both.back() != '\n') both += '\n';
        return both.append(std::max(ours, theirs));
    }
    MergeState state(base, ours, theirs, earlier, earlierOnDemand, joinedText);
    return merged(state);
}

}  // namespace inkslate
