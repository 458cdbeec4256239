#include "sync/merge/ThreeWayLines.h"

#include "sync/merge/LineDiff.h"

namespace inkslate {

namespace {

using Index = std::ptrdiff_t;

// A stretch in the three texts: the base's from i0, ours' from i1, theirs' from i2.
struct Record {
    ThreeWayLines::Kind kind;
    Index i0, chg0, i1, chg1, i2, chg2;
};

Index from(std::size_t at) { return static_cast<Index>(at); }

// A change after the last one, or one that touches it in either side's lines, joins it (a
// conflict where the two came from different sides).
void append(std::vector<Record>& records, ThreeWayLines::Kind kind, Index i0, Index chg0, Index i1, Index chg1, Index i2,
            Index chg2) {
    if (!records.empty()) {
        Record& last = records.back();
        if (i1 <= last.i1 + last.chg1 || i2 <= last.i2 + last.chg2) {
            if (kind != last.kind) last.kind = ThreeWayLines::Kind::conflict;
            last.chg0 = i0 + chg0 - last.i0;
            last.chg1 = i1 + chg1 - last.i1;
            last.chg2 = i2 + chg2 - last.i2;
            return;
        }
    }
    records.push_back({kind, i0, chg0, i1, chg1, i2, chg2});
}

}  // namespace

std::vector<ThreeWayLines::Region> ThreeWayLines::regions(std::size_t baseSize, std::span<const std::uint32_t> ours,
                                                          std::span<const std::uint32_t> theirs,
                                                          const std::vector<Hunk>& oursHunks,
                                                          const std::vector<Hunk>& theirsHunks) {
    std::vector<Record> records;
    records.reserve(oursHunks.size() + theirsHunks.size());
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
        if (end(x) < begin(y)) {
            append(records, Kind::ours, begin(x), baseLength(x), sideBegin(x), sideLength(x),
                   sideBegin(y) - begin(y) + begin(x), baseLength(x));
            ++first;
            continue;
        }
        if (end(y) < begin(x)) {
            append(records, Kind::theirs, begin(y), baseLength(y), sideBegin(x) - begin(x) + begin(y), baseLength(y),
                   sideBegin(y), sideLength(y));
            ++second;
            continue;
        }
        const bool sameChange = begin(x) == begin(y) && baseLength(x) == baseLength(y) && sideLength(x) == sideLength(y) &&
                                std::equal(ours.begin() + sideBegin(x), ours.begin() + sideBegin(x) + sideLength(x),
                                           theirs.begin() + sideBegin(y));
        if (!sameChange) {
            const Index off = begin(x) - begin(y);
            const Index ffo = off + baseLength(x) - baseLength(y);
            Index i0 = begin(x);
            Index i1 = sideBegin(x);
            Index i2 = sideBegin(y);
            if (off > 0) {
                i0 -= off;
                i1 -= off;
            } else {
                i2 += off;
            }
            Index chg0 = end(x) - i0;
            Index chg1 = sideBegin(x) + sideLength(x) - i1;
            Index chg2 = sideBegin(y) + sideLength(y) - i2;
            if (ffo < 0) {
                chg0 -= ffo;
                chg1 -= ffo;
            } else {
                chg2 += ffo;
            }
            append(records, Kind::conflict, i0, chg0, i1, chg1, i2, chg2);
        }
        const Index endX = end(x);
        const Index endY = end(y);
        if (endX >= endY) ++second;
        if (endY >= endX) ++first;
    }
    for (; first != oursHunks.end(); ++first) {
        const Hunk& x = *first;
        append(records, Kind::ours, begin(x), baseLength(x), sideBegin(x), sideLength(x), begin(x) + theirsShift, baseLength(x));
    }
    for (; second != theirsHunks.end(); ++second) {
        const Hunk& y = *second;
        append(records, Kind::theirs, begin(y), baseLength(y), begin(y) + oursShift, baseLength(y), sideBegin(y), sideLength(y));
    }

    std::vector<Region> regions;
    regions.reserve(records.size());
    for (const Record& record : records) {
        Region region{record.kind,
                      static_cast<std::size_t>(record.i0),
                      static_cast<std::size_t>(record.i0 + record.chg0),
                      static_cast<std::size_t>(record.i1),
                      static_cast<std::size_t>(record.i1 + record.chg1),
                      static_cast<std::size_t>(record.i2),
                      static_cast<std::size_t>(record.i2 + record.chg2)};
        region.oursOuterFrom = region.oursFrom;
        region.oursOuterTo = region.oursTo;
        region.theirsOuterFrom = region.theirsFrom;
        region.theirsOuterTo = region.theirsTo;
        if (region.kind == Kind::conflict && record.chg1 > 0 && record.chg2 > 0) {
            // Shrunk by the lines the two sides hold alike at its ends; the same on both, no conflict.
            const auto mine = ours.subspan(region.oursFrom, region.oursTo - region.oursFrom);
            const auto other = theirs.subspan(region.theirsFrom, region.theirsTo - region.theirsFrom);
            const LineDiff::Changes changes = LineDiff::of(mine, other);
            std::size_t head = 0;
            while (head < mine.size() && head < other.size() && !changes.a[head] && !changes.b[head]) ++head;
            if (head == mine.size() && head == other.size()) {
                region.kind = Kind::same;
            } else {
                std::size_t tail = 0;
                while (tail < mine.size() - head && tail < other.size() - head && !changes.a[mine.size() - 1 - tail] &&
                       !changes.b[other.size() - 1 - tail])
                    ++tail;
                region.oursFrom += head;
                region.theirsFrom += head;
                region.oursTo -= tail;
                region.theirsTo -= tail;
            }
        }
        regions.push_back(region);
    }
    return regions;
}

}  // namespace inkslate
