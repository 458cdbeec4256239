/*
 * Sets up what one merge shares. The constructor cuts the three texts into lines, numbers equal
 * lines alike through one table, and lines each side up with the base by those numbers. The passes
 * then ask how often a text holds a line, how a hunk's lines pair, or whether git has a line in a
 * conflict. Lines are views, so the texts passed in must outlive the state.
 */
#include "sync/merge/MergeState.h"

#include <algorithm>
#include <iterator>

#include "sync/merge/ConflictMerge.h"
#include "sync/merge/LineDiff.h"

namespace inkslate {

MergeState::Lines::Lines(std::string_view text, TextIds& ids) {
    // The line end stays in the view: "a\nb" gives "a\n" and "b", and an empty text gives no
    // lines.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.push_back(text.substr(at, end - at));
        values.push_back(ids.idOf(lines.back()));
        at = end;
    }
}

// The same map read from the side: toSide {0, none, 1} with three side lines gives toBase {0, 2,
// none}, so the side wrote its last line itself.
MergeState::Kept::Kept(std::vector<std::int32_t> kept, std::size_t sideSize) : toSide(std::move(kept)), toBase(sideSize, LineDiff::none) {
    for (std::size_t at = 0; at < toSide.size(); ++at) {
        if (toSide[at] != LineDiff::none) toBase[static_cast<std::size_t>(toSide[at])] = static_cast<std::int32_t>(at);
    }
    hunks = Hunk::of(toSide, sideSize);
}

// kept compares the numbers in base and sides, which get them from ids, so the header must go on
// declaring ids first and kept last.
MergeState::MergeState(std::string_view base, std::string_view ours, std::string_view theirs, const TextMerge::Lines& earlier,
                       const TextMerge::LinesOnDemand& earlierOnDemand, const InsertionOrder::TextOnDemand& joinedText)
    : order(joinedText), base(base, ids), sides{Lines(ours, ids), Lines(theirs, ids)},
      kept{Kept(LineDiff::keptAs(this->base.values, sides[0].values), sides[0].size()),
           Kept(LineDiff::keptAs(this->base.values, sides[1].values), sides[1].size())},
      earlier(&earlier), earlierOnDemand(earlierOnDemand), oursFirst(ours < theirs) {
    // Just the last line end of each text is read; one text with "\r\n" there is enough.
    for (const std::string_view text : {base, ours, theirs}) {
        if (const std::size_t newline = text.rfind('\n'); newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r')
            lineEnd = "\r\n";
    }
}

std::pair<std::size_t, std::size_t> MergeState::sideRange(std::size_t side, const Region& region, bool outer) {
    if (outer) return side == 0 ? std::pair(region.oursOuterFrom, region.oursOuterTo) : std::pair(region.theirsOuterFrom, region.theirsOuterTo);
    return side == 0 ? std::pair(region.oursFrom, region.oursTo) : std::pair(region.theirsFrom, region.theirsTo);
}

const std::vector<std::uint32_t>& MergeState::counts(std::size_t text) {
    // All three texts are counted together, so an empty first table means none is counted yet.
    if (counts_[0].empty()) {
        for (std::size_t each = 0; each < 3; ++each) {
            counts_[each].assign(ids.size(), 0);
            for (const std::uint32_t value : (each == 0 ? base : sides[each - 1]).values) ++counts_[each][value];
        }
    }
    return counts_[text];
}

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> MergeState::pairedLines(std::size_t side, const Hunk& hunk) const {
    const std::span<const std::string_view> was(base.lines.data() + hunk.baseFrom, hunk.baseTo - hunk.baseFrom);
    const std::span<const std::string_view> written(sides[side].lines.data() + hunk.sideFrom, hunk.sideTo - hunk.sideFrom);
    // Pairs count from the hunk's first lines, not the text's: callers add sideFrom to reach the
    // side's line.
    return ConflictMerge::edits(was, written);
}

std::span<const std::string_view> MergeState::baseLines() {
    if (baseLines_) return *baseLines_;
    baseLines_.emplace();
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t at = 0; at < base.size(); ++at) {
        if (!blank(base.lines[at]) && seen.insert(base.values[at]).second) baseLines_->push_back(base.lines[at]);
    }
    return *baseLines_;
}

bool MergeState::inGitConflict(std::size_t side, std::size_t at) const {
    auto from = [&](const Region& region) { return sideRange(side, region, false).first; };
    const auto after = std::ranges::upper_bound(gitConflicts, at, {}, from);
    return after != gitConflicts.begin() && at < sideRange(side, *std::prev(after), false).second;
}

void MergeState::dropMarked(const std::vector<char>& drop) {
    // Counted outside the lambda, so that copies of it share one position; drop needs an entry for
    // each output line.
    std::size_t next = 0;
    std::erase_if(out, [&](const OutLine&) { return drop[next++] != 0; });
}

}  // namespace inkslate
