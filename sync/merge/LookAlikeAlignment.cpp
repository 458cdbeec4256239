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

bool LookAlikeAlignment::keepLinesInPlaceOfBlanks(MergeState& m, const std::vector<MergeState::Region>& regions) {
    bool changed = false;
    for (const std::size_t side : {0, 1}) {
        std::vector<std::int32_t> toSide = m.kept[side].toSide;
        std::vector<std::int32_t> toBase = m.kept[side].toBase;
        const std::vector<std::int32_t>& other = m.kept[1 - side].toSide;
        const MergeState::Lines& lines = m.sides[side];
        // Reads base line `from` as the side's line `next`, and `to` as removed.
        auto move = [&](std::size_t from, std::size_t to, std::size_t next) {
            toBase[static_cast<std::size_t>(toSide[to])] = LineDiff::none;
            toSide[from] = static_cast<std::int32_t>(next);
            toBase[next] = static_cast<std::int32_t>(from);
            toSide[to] = LineDiff::none;
            changed = true;
        };
        for (const MergeState::Region& region : regions) {
            if (!MergeState::isConflict(region)) continue;
            // A line taken from above a kept blank line and put in below it, kept by the other;
            // the blank line may be the one just after the conflict, where the side put the line
            // in as a change git takes (not into another conflict).
            const std::size_t last = std::min(region.baseTo + 1, m.base.size());
            for (std::size_t line = region.baseFrom + 1; line < last; ++line) {
                const std::size_t before = line - 1;
                if (toSide[line] == LineDiff::none || !MergeState::blank(m.base.lines[line]) || MergeState::blank(m.base.lines[before]) ||
                    toSide[before] != LineDiff::none || other[before] == LineDiff::none)
                    continue;
                const std::size_t next = static_cast<std::size_t>(toSide[line]) + 1;
                if (next >= lines.size() || toBase[next] != LineDiff::none || lines.values[next] != m.base.values[before]) continue;
                if (line == region.baseTo && std::ranges::any_of(regions, [&](const MergeState::Region& each) {
                        const auto [from, to] = MergeState::sideRange(side, each, true);
                        return MergeState::isConflict(each) && from <= next && next < to;
                    }))
                    continue;
                if (line == region.baseTo) m.blankReadAsMoved = true;
                move(before, line, next);
            }
            // A blank line taken from above a kept line and put in below it, both removed by the other.
            for (std::size_t line = region.baseFrom + 1; line < region.baseTo; ++line) {
                const std::size_t above = line - 1;
                if (toSide[line] == LineDiff::none || MergeState::blank(m.base.lines[line]) || !MergeState::blank(m.base.lines[above]) ||
                    toSide[above] != LineDiff::none || other[above] != LineDiff::none || other[line] != LineDiff::none)
                    continue;
                const std::size_t next = static_cast<std::size_t>(toSide[line]) + 1;
                if (next >= lines.size() || toBase[next] != LineDiff::none || lines.values[next] != m.base.values[above]) continue;
                move(above, line, next);
            }
        }
        if (toSide != m.kept[side].toSide) m.kept[side] = MergeState::Kept(std::move(toSide), m.sides[side].size());
    }
    return changed;
}

}  // namespace inkslate
