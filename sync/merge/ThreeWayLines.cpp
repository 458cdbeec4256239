/*
 * Walks two lists of changes against one base in step and turns them into regions that give each
 * stretch's place in all three texts. Every change goes through append, which relies on base order
 * to join it to the last region where they touch. Once both lists are used up, a second pass
 * records each region's full extent and compares the two sides of each conflict, trimming it or
 * finding it no conflict at all.
 */
#include "sync/merge/ThreeWayLines.h"

#include <algorithm>

#include "sync/merge/LineDiff.h"

namespace inkslate {

namespace {

using Index = std::ptrdiff_t;

Index from(std::size_t at) { return static_cast<Index>(at); }

// A change after the last one, or one that touches it in either side's lines, joins it (a
// conflict where the two came from different sides). Written straight into the regions: a
// large text's merge touches no second list of them.
void append(std::vector<ThreeWayLines::Region>& regions, ThreeWayLines::Kind kind, Index i0, Index chg0, Index i1, Index chg1,
            Index i2, Index chg2) {
    if (!regions.empty()) {
        ThreeWayLines::Region& last = regions.back();
        // Only the ends move, so the region keeps its first start. This also lets a change already
        // counted in a conflict come again: it falls inside the last region, and since its kind
        // differs from conflict, the region stays one.
        if (i1 <= from(last.oursTo) || i2 <= from(last.theirsTo)) {
            if (kind != last.kind) last.kind = ThreeWayLines::Kind::conflict;
            last.baseTo = static_cast<std::size_t>(i0 + chg0);
            last.oursTo = static_cast<std::size_t>(i1 + chg1);
            last.theirsTo = static_cast<std::size_t>(i2 + chg2);
            return;
        }
    }
    auto at = [](Index index) { return static_cast<std::size_t>(index); };
    regions.push_back({kind, at(i0), at(i0 + chg0), at(i1), at(i1 + chg1), at(i2), at(i2 + chg2)});
}

}  // namespace

// Both hunk lists must be in base order, with side positions that index the given spans.
std::vector<ThreeWayLines::Region> ThreeWayLines::regions(std::size_t baseSize, std::span<const std::uint32_t> ours,
                                                          std::span<const std::uint32_t> theirs,
                                                          const std::vector<Hunk>& oursHunks,
                                                          const std::vector<Hunk>& theirsHunks) {
    std::vector<Region> regions;
    regions.reserve(oursHunks.size() + theirsHunks.size());
    auto first = oursHunks.begin();
    auto second = theirsHunks.begin();
    // Each side's lines less the base's, past its last change.
    const Index oursShift = from(ours.size()) - from(baseSize);
    const Index theirsShift = from(theirs.size()) - from(baseSize);
    auto begin = [](const Hunk& hunk) { return from(hunk.baseFrom); };
    auto end = [](const Hunk& hunk) { return from(hunk.baseTo); };
    auto sideBegin = [](const Hunk& hunk) { return from(hunk.sideFrom); };
    auto sideLength = [](const Hunk& hunk) { return from(hunk.sideTo - hunk.sideFrom); };
    auto baseLength = [](const Hunk& hunk) { return from(hunk.baseTo - hunk.baseFrom); };
    while (first != oursHunks.end() && second != theirsHunks.end()) {
        const Hunk& x = *first;
        const Hunk& y = *second;
        // Strictly less: changes of base [3, 4) and [4, 5) touch, so they fall through to the
        // conflict below.
        if (end(x) < begin(y)) {
            // Theirs has no change between x and y, so the offset at y holds at x too: if y is at
            // base 10 and theirs 12, base 4 is theirs 6.
            append(regions, Kind::ours, begin(x), baseLength(x), sideBegin(x), sideLength(x),
                   sideBegin(y) - begin(y) + begin(x), baseLength(x));
            ++first;
            continue;
        }
        if (end(y) < begin(x)) {
            append(regions, Kind::theirs, begin(y), baseLength(y), sideBegin(x) - begin(x) + begin(y), baseLength(y),
                   sideBegin(y), sideLength(y));
            ++second;
            continue;
        }
        // The lengths are compared first, which keeps std::equal within theirs. An equal change
        // adds no region: its lines are left between regions, where ours' are taken, and both
        // lists move on below as the ends are equal.
        const bool sameChange = begin(x) == begin(y) && baseLength(x) == baseLength(y) && sideLength(x) == sideLength(y) &&
                                std::equal(ours.begin() + sideBegin(x), ours.begin() + sideBegin(x) + sideLength(x),
                                           theirs.begin() + sideBegin(y));
        if (!sameChange) {
            // One conflict over both changes' base lines: each side's stretch grows by the base
            // lines the other's change spans beyond its own.
            const Index i0 = std::min(begin(x), begin(y));
            // Say x turns base [3, 4) into ours [3, 5), and y turns base [4, 5) into theirs [4,
            // 5). The conflict spans base [3, 5), ours [3, 6) and theirs [3, 5).
            const Index end0 = std::max(end(x), end(y));
            const Index i1 = sideBegin(x) - (begin(x) - i0);
            const Index i2 = sideBegin(y) - (begin(y) - i0);
            append(regions, Kind::conflict, i0, end0 - i0, i1, sideBegin(x) + sideLength(x) + (end0 - end(x)) - i1, i2,
                   sideBegin(y) + sideLength(y) + (end0 - end(y)) - i2);
        }
        const Index endX = end(x);
        const Index endY = end(y);
        // The change that reaches further stays, since the other side's next change may overlap it
        // as well; on a tie both are done.
        if (endX >= endY) ++second;
        if (endY >= endX) ++first;
    }
    for (; first != oursHunks.end(); ++first) {
        const Hunk& x = *first;
        // Past theirs' last change the offset is the difference in size: with 12 lines against 10,
        // base 7 is theirs 9. Where x began before that change ended, the start may be off, but
        // append then joins it and uses only the end.
        append(regions, Kind::ours, begin(x), baseLength(x), sideBegin(x), sideLength(x), begin(x) + theirsShift, baseLength(x));
    }
    for (; second != theirsHunks.end(); ++second) {
        const Hunk& y = *second;
        append(regions, Kind::theirs, begin(y), baseLength(y), begin(y) + oursShift, baseLength(y), sideBegin(y), sideLength(y));
    }

    for (Region& region : regions) {
        region.oursOuterFrom = region.oursFrom;
        region.oursOuterTo = region.oursTo;
        region.theirsOuterFrom = region.theirsFrom;
        region.theirsOuterTo = region.theirsTo;
        // With one side empty there are no lines to hold alike, so the conflict stays as it is.
        if (region.kind == Kind::conflict && from(region.oursTo) - from(region.oursFrom) > 0 &&
            from(region.theirsTo) - from(region.theirsFrom) > 0) {
            // Shrunk by the lines the two sides hold alike at its ends; the same on both, no conflict.
            const auto mine = ours.subspan(region.oursFrom, region.oursTo - region.oursFrom);
            const auto other = theirs.subspan(region.theirsFrom, region.theirsTo - region.theirsFrom);
            // Lines the diff leaves unmarked pair up in order, so an unmarked run at the start is
            // the same lines on both sides. A B C against A D C gives a head of 1 and a tail of 1,
            // leaving B against D.
            const LineDiff::Changes changes = LineDiff::of(mine, other);
            std::size_t head = 0;
            while (head < mine.size() && head < other.size() && !changes.a[head] && !changes.b[head]) ++head;
            if (head == mine.size() && head == other.size()) {
                region.kind = Kind::same;
            } else {
                std::size_t tail = 0;
                // Only lines the head left over are counted, so a start never passes its end; one
                // side may still become empty, as A C against A B C does.
                while (tail < mine.size() - head && tail < other.size() - head && !changes.a[mine.size() - 1 - tail] &&
                       !changes.b[other.size() - 1 - tail])
                    ++tail;
                region.oursFrom += head;
                region.theirsFrom += head;
                region.oursTo -= tail;
                region.theirsTo -= tail;
            }
        }
    }
    return regions;
}

}  // namespace inkslate
