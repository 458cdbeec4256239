#include "sync/merge/LookAlikeAlignment.h"

#include <algorithm>

#include "sync/merge/LineDiff.h"

namespace inkslate {

bool LookAlikeAlignment::compareInPlace(MergeState& m) {
    bool changed = false;
    for (std::size_t side = 0; side < 2; ++side) {
        const MergeState::Lines& lines = m.sides[side];
        if (lines.size() != m.base.size()) continue;
        std::vector<std::int32_t> inPlace(m.base.size(), LineDiff::none);
        for (std::size_t at = 0; at < m.base.size(); ++at) {
            if (m.base.values[at] == lines.values[at]) inPlace[at] = static_cast<std::int32_t>(at);
        }
        const auto inPlaceCount = m.base.size() - static_cast<std::size_t>(std::ranges::count(inPlace, LineDiff::none));
        const auto keptCount = m.base.size() - static_cast<std::size_t>(std::ranges::count(m.kept[side].toSide, LineDiff::none));
        if (inPlaceCount < keptCount || inPlaceCount == m.base.size() || inPlace == m.kept[side].toSide) continue;
        m.kept[side] = MergeState::Kept(std::move(inPlace), lines.size());
        changed = true;
    }
    return changed;
}

bool LookAlikeAlignment::alignLookAlikes(MergeState& m, const std::vector<MergeState::Region>& regions) {
    bool changed = false;
    // The side read first is the one of fewer bytes in order, so the merge does not depend
    // on which side is ours.
    const std::size_t first = m.oursFirst ? 0 : 1;
    for (const std::size_t side : {first, 1 - first}) {
        std::vector<std::int32_t> toSide = m.kept[side].toSide;
        const std::vector<std::int32_t>& other = m.kept[1 - side].toSide;
        auto realign = [&](std::size_t from, std::size_t to) {
            if (toSide[from] == LineDiff::none || other[from] != LineDiff::none || m.base.values[from] != m.base.values[to]) return;
            toSide[to] = toSide[from];
            toSide[from] = LineDiff::none;
            changed = true;
        };
        for (const MergeState::Region& region : regions) {
            if (!MergeState::isConflict(region)) continue;
            // The nearest line the side kept after each line, and before it as the loop goes.
            std::vector<std::size_t> after(region.baseTo - region.baseFrom + 1, region.baseTo);
            for (std::size_t line = region.baseTo; line-- > region.baseFrom;)
                after[line - region.baseFrom] = toSide[line] != LineDiff::none ? line : after[line + 1 - region.baseFrom];
            std::size_t before = region.baseTo;
            for (std::size_t line = region.baseFrom; line < region.baseTo; ++line) {
                if (toSide[line] == LineDiff::none && other[line] != LineDiff::none) {
                    if (before != region.baseTo) realign(before, line);
                    const std::size_t next = after[line + 1 - region.baseFrom];
                    if (toSide[line] == LineDiff::none && next != region.baseTo) realign(next, line);
                }
                if (toSide[line] != LineDiff::none) before = line;
            }
        }
        if (toSide != m.kept[side].toSide) m.kept[side] = MergeState::Kept(std::move(toSide), m.sides[side].size());
    }
    return changed;
}

}  // namespace inkslate
