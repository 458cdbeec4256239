#include "sync/merge/LineDiff.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

namespace inkslate {

namespace {

using Index = std::ptrdiff_t;

// The bounds of the search, as git's line merge sets them: its scripts are the ones to agree with.
constexpr Index snakeLength = 20;      // a diagonal run this long is a good place to split
constexpr Index heuristicCost = 256;   // past this cost, a split at a good snake is taken
constexpr Index leastMostCost = 256;   // the cost at which the furthest path is taken, at least
constexpr Index heuristicFactor = 4;
constexpr Index mostMatches = 1024;    // a unit held this often by the other is "many"
constexpr Index scanWindow = 100;
constexpr Index keptRunFactor = 4;
// The furthest place reached on each diagonal, in 32 bits as lines and words are counted: half
// the memory the search walks.
using Place = std::int32_t;
constexpr Place farAway = std::numeric_limits<Place>::max();

Index roughSqrt(Index n) {
    Index root = 1;
    for (; n > 0; n >>= 2) root <<= 1;
    return root;
}

// One sequence: its units, which are changed (with a sentinel before and after), and the units
// the search looks at (the others are changed up front).
struct Side {
    std::span<const std::uint32_t> values;
    std::vector<char> changedStore;
    char* changed = nullptr;           // changed[-1] and changed[size] are 0
    std::vector<std::uint32_t> kept;   // classes of the units searched
    std::vector<std::uint32_t> index;  // each searched unit's place in values

    explicit Side(std::span<const std::uint32_t> of) : values(of), changedStore(of.size() + 2, 0) {
        changed = changedStore.data() + 1;
    }
    Index size() const { return static_cast<Index>(values.size()); }
};

// Whether a unit held many times by the other sequence is taken as changed: where it stands in a
// run of units held by the other not at all or many times, mostly not at all. Asked of units in
// order, it keeps running totals over the window around the unit only, so each unit costs the
// same however long the runs, in no memory beyond the window.
class ManyDiscards {
public:
    ManyDiscards(const std::vector<char>& held, Index start, Index end)
        : held_(held), start_(start), end_(end), totalsUpTo_(start), lastKeptScan_(start), lastKept_(start - 1),
          nextKept_(start) {
        none_[slot(start)] = 0;
        many_[slot(start)] = 0;
    }

    // `at` grows from one call to the next.
    bool discards(Index at) {
        const Index reach = std::min(end_, at + scanWindow) + 1;
        for (; totalsUpTo_ < reach; ++totalsUpTo_) {
            const char h = heldAt(totalsUpTo_);
            none_[slot(totalsUpTo_ + 1)] = none_[slot(totalsUpTo_)] + (h == 0 ? 1 : 0);
            many_[slot(totalsUpTo_ + 1)] = many_[slot(totalsUpTo_)] + (h == 2 ? 1 : 0);
        }
        for (; lastKeptScan_ < at; ++lastKeptScan_) {
            if (heldAt(lastKeptScan_) == 1) lastKept_ = lastKeptScan_;
        }
        nextKept_ = std::max(nextKept_, at + 1);
        while (nextKept_ < reach && heldAt(nextKept_) != 1) ++nextKept_;

        const Index from = std::max({start_, at - scanWindow, lastKept_ + 1});
        const Index noneBefore = count(none_, from, at);
        if (noneBefore == 0) return false;
        const Index to = std::min({end_, at + scanWindow, nextKept_ - 1});
        const Index noneAfter = count(none_, at + 1, to + 1);
        if (noneAfter == 0) return false;
        const Index none = noneBefore + noneAfter;
        const Index many = 2 + count(many_, from, at) + count(many_, at + 1, to + 1);
        return many * keptRunFactor < many + none;
    }

private:
    // The totals over [start, at) of the last few places, by place: the window and a little more.
    static constexpr std::size_t windowSlots = 256;
    static_assert(windowSlots > 2 * scanWindow + 2);
    static std::size_t slot(Index at) { return static_cast<std::size_t>(at) % windowSlots; }
    char heldAt(Index at) const { return held_[static_cast<std::size_t>(at)]; }
    static Index count(const Index (&totals)[windowSlots], Index from, Index to) {
        return from >= to ? 0 : totals[slot(to)] - totals[slot(from)];
    }

    const std::vector<char>& held_;
    Index start_;
    Index end_;
    Index none_[windowSlots];
    Index many_[windowSlots];
    Index totalsUpTo_;   // the totals are known up to here
    Index lastKeptScan_;
    Index lastKept_;     // the last unit held a few times before the one asked of
    Index nextKept_;     // the first after it, or the end of the window
};

struct Split {
    Index i1 = 0;
    Index i2 = 0;
    bool minimalLow = false;
    bool minimalHigh = false;
};

// Myers' search from both corners of the box [off1, lim1) x [off2, lim2) for where to split it.
class Search {
public:
    Search(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
        // Left unset: the search writes each entry before it reads it, and touches only the few
        // diagonals near the boxes it splits.
        : a_(a), b_(b), forwardStore_(new Place[a.size() + b.size() + 3]), backwardStore_(new Place[a.size() + b.size() + 3]),
          matched_(new Place[a.size() + b.size() + 3]) {
        const auto offset = static_cast<Index>(b.size()) + 1;
        forward_ = forwardStore_.get() + offset;
        backward_ = backwardStore_.get() + offset;
        mostCost_ = std::max(roughSqrt(static_cast<Index>(a.size() + b.size() + 3)), leastMostCost);
    }

    Split split(Index off1, Index lim1, Index off2, Index lim2, bool minimal) {
        Place* kf = forward_;
        Place* kb = backward_;
        const std::uint32_t* a = a_.data();
        const std::uint32_t* b = b_.data();
        const Index dmin = off1 - lim2;
        const Index dmax = lim1 - off2;
        const Index fmid = off1 - off2;
        const Index bmid = lim1 - lim2;
        const bool odd = ((fmid - bmid) & 1) != 0;
        Index fmin = fmid;
        Index fmax = fmid;
        Index bmin = bmid;
        Index bmax = bmid;
        kf[fmid] = static_cast<Place>(off1);
        kb[bmid] = static_cast<Place>(lim1);
        // How far each search got at most in each sequence: a round starts at most one unit
        // further, so while that stays inside the box no start needs to be checked against it.
        Index forwardReach1 = off1;
        Index forwardReach2 = off2;
        Index backwardReach1 = lim1;
        Index backwardReach2 = lim2;
        for (Index cost = 1;; ++cost) {
            bool snake = false;
            if (fmin > dmin) {
                kf[--fmin - 1] = -1;
            } else {
                ++fmin;
            }
            if (fmax < dmax) {
                kf[++fmax + 1] = -1;
            } else {
                --fmax;
            }
            // The diagonals of one round do not depend on each other: each one's start first,
            // without branches, then the runs of the few that start on a match, then whether
            // one met the other search.
            Index matches = 0;
            if (forwardReach1 + 1 < lim1 && forwardReach2 + 1 < lim2) {
                for (Index d = fmax; d >= fmin; d -= 2) {
                    const Index i1 = std::max(Index{kf[d - 1]} + 1, Index{kf[d + 1]});
                    kf[d] = static_cast<Place>(i1);
                    matched_[matches] = static_cast<Place>(d);
                    matches += static_cast<Index>(a[i1] == b[i1 - d]);
                }
            } else {
                for (Index d = fmax; d >= fmin; d -= 2) {
                    const Index i1 = std::max(Index{kf[d - 1]} + 1, Index{kf[d + 1]});
                    const Index i2 = i1 - d;
                    kf[d] = static_cast<Place>(i1);
                    const bool inside = (i1 < lim1) & (i2 < lim2);
                    matched_[matches] = static_cast<Place>(d);
                    matches += static_cast<Index>(inside & (a[inside ? i1 : off1] == b[inside ? i2 : off2]));
                }
            }
            ++forwardReach1;
            ++forwardReach2;
            for (Index match = 0; match < matches; ++match) {
                const Index d = matched_[match];
                const Index i1 = kf[d];
                const Index i2 = i1 - d;
                const Index room = std::min(lim1 - i1, lim2 - i2);
                Index run = 1;  // the first pair is known to match
                while (run < room && a[i1 + run] == b[i2 + run]) ++run;
                if (run > snakeLength) snake = true;
                kf[d] = static_cast<Place>(i1 + run);
                forwardReach1 = std::max(forwardReach1, i1 + run);
                forwardReach2 = std::max(forwardReach2, i2 + run);
            }
            if (odd) {
                // Only the diagonals both searches reached, from the top as the single steps go.
                for (Index d = fmax - std::max<Index>(0, (fmax - bmax + 1) / 2 * 2); d >= std::max(fmin, bmin); d -= 2) {
                    if (kb[d] <= kf[d]) return {kf[d], kf[d] - d, true, true};
                }
            }
            if (bmin > dmin) {
                kb[--bmin - 1] = farAway;
            } else {
                ++bmin;
            }
            if (bmax < dmax) {
                kb[++bmax + 1] = farAway;
            } else {
                --bmax;
            }
            matches = 0;
            if (backwardReach1 - 1 > off1 && backwardReach2 - 1 > off2) {
                for (Index d = bmax; d >= bmin; d -= 2) {
                    const Index i1 = std::min(Index{kb[d - 1]}, Index{kb[d + 1]} - 1);
                    kb[d] = static_cast<Place>(i1);
                    matched_[matches] = static_cast<Place>(d);
                    matches += static_cast<Index>(a[i1 - 1] == b[i1 - d - 1]);
                }
            } else {
                for (Index d = bmax; d >= bmin; d -= 2) {
                    const Index i1 = std::min(Index{kb[d - 1]}, Index{kb[d + 1]} - 1);
                    const Index i2 = i1 - d;
                    kb[d] = static_cast<Place>(i1);
                    const bool inside = (i1 > off1) & (i2 > off2);
                    matched_[matches] = static_cast<Place>(d);
                    matches += static_cast<Index>(inside & (a[inside ? i1 - 1 : off1] == b[inside ? i2 - 1 : off2]));
                }
            }
            --backwardReach1;
            --backwardReach2;
            for (Index match = 0; match < matches; ++match) {
                const Index d = matched_[match];
                const Index i1 = kb[d];
                const Index i2 = i1 - d;
                const Index room = std::min(i1 - off1, i2 - off2);
                Index run = 1;
                while (run < room && a[i1 - 1 - run] == b[i2 - 1 - run]) ++run;
                if (run > snakeLength) snake = true;
                kb[d] = static_cast<Place>(i1 - run);
                backwardReach1 = std::min(backwardReach1, i1 - run);
                backwardReach2 = std::min(backwardReach2, i2 - run);
            }
            if (!odd) {
                for (Index d = bmax - std::max<Index>(0, (bmax - fmax + 1) / 2 * 2); d >= std::max(fmin, bmin); d -= 2) {
                    if (kb[d] <= kf[d]) return {kb[d], kb[d] - d, true, true};
                }
            }
            if (minimal) continue;

            // Past the trigger, a path that got far along a long run is split at.
            if (snake && cost > heuristicCost) {
                Index best = 0;
                Split found;
                for (Index d = fmax; d >= fmin; d -= 2) {
                    const Index away = d > fmid ? d - fmid : fmid - d;
                    const Index i1 = kf[d];
                    const Index i2 = i1 - d;
                    const Index value = (i1 - off1) + (i2 - off2) - away;
                    if (value > heuristicFactor * cost && value > best && off1 + snakeLength <= i1 && i1 < lim1 &&
                        off2 + snakeLength <= i2 && i2 < lim2) {
                        for (Index k = 1; a_[static_cast<std::size_t>(i1 - k)] == b_[static_cast<std::size_t>(i2 - k)]; ++k) {
                            if (k == snakeLength) {
                                best = value;
                                found = {i1, i2, true, false};
                                break;
                            }
                        }
                    }
                }
                if (best > 0) return found;
                for (Index d = bmax; d >= bmin; d -= 2) {
                    const Index away = d > bmid ? d - bmid : bmid - d;
                    const Index i1 = kb[d];
                    const Index i2 = i1 - d;
                    const Index value = (lim1 - i1) + (lim2 - i2) - away;
                    if (value > heuristicFactor * cost && value > best && off1 < i1 && i1 <= lim1 - snakeLength &&
                        off2 < i2 && i2 <= lim2 - snakeLength) {
                        for (Index k = 0; a_[static_cast<std::size_t>(i1 + k)] == b_[static_cast<std::size_t>(i2 + k)]; ++k) {
                            if (k == snakeLength - 1) {
                                best = value;
                                found = {i1, i2, false, true};
                                break;
                            }
                        }
                    }
                }
                if (best > 0) return found;
            }

            // Enough: the path that got furthest, from either corner.
            if (cost >= mostCost_) {
                Index fbest = -1;
                Index fbest1 = -1;
                for (Index d = fmax; d >= fmin; d -= 2) {
                    Index i1 = std::min<Index>(kf[d], lim1);
                    Index i2 = i1 - d;
                    if (lim2 < i2) {
                        i1 = lim2 + d;
                        i2 = lim2;
                    }
                    if (fbest < i1 + i2) {
                        fbest = i1 + i2;
                        fbest1 = i1;
                    }
                }
                Index bbest = farAway;
                Index bbest1 = farAway;
                for (Index d = bmax; d >= bmin; d -= 2) {
                    Index i1 = std::max<Index>(off1, kb[d]);
                    Index i2 = i1 - d;
                    if (i2 < off2) {
                        i1 = off2 + d;
                        i2 = off2;
                    }
                    if (i1 + i2 < bbest) {
                        bbest = i1 + i2;
                        bbest1 = i1;
                    }
                }
                if ((lim1 + lim2) - bbest < fbest - (off1 + off2)) return {fbest1, fbest - fbest1, true, false};
                return {bbest1, bbest - bbest1, false, true};
            }
        }
    }

private:
    const std::vector<std::uint32_t>& a_;
    const std::vector<std::uint32_t>& b_;
    std::unique_ptr<Place[]> forwardStore_;
    std::unique_ptr<Place[]> backwardStore_;
    std::unique_ptr<Place[]> matched_;  // the diagonals of a round that start on a match
    Place* forward_ = nullptr;
    Place* backward_ = nullptr;
    Index mostCost_ = 0;
};

// Marks the changed units of the searched ones: divide at the split, and conquer each half.
void compare(Side& a, Side& b) {
    Search search(a.kept, b.kept);
    struct Box {
        Index off1, lim1, off2, lim2;
        bool minimal;
    };
    std::vector<Box> boxes{{0, static_cast<Index>(a.kept.size()), 0, static_cast<Index>(b.kept.size()), false}};
    while (!boxes.empty()) {
        Box box = boxes.back();
        boxes.pop_back();
        while (box.off1 < box.lim1 && box.off2 < box.lim2 &&
               a.kept[static_cast<std::size_t>(box.off1)] == b.kept[static_cast<std::size_t>(box.off2)]) {
            ++box.off1;
            ++box.off2;
        }
        while (box.off1 < box.lim1 && box.off2 < box.lim2 &&
               a.kept[static_cast<std::size_t>(box.lim1 - 1)] == b.kept[static_cast<std::size_t>(box.lim2 - 1)]) {
            --box.lim1;
            --box.lim2;
        }
        if (box.off1 == box.lim1) {
            for (Index at = box.off2; at < box.lim2; ++at) b.changed[b.index[static_cast<std::size_t>(at)]] = 1;
        } else if (box.off2 == box.lim2) {
            for (Index at = box.off1; at < box.lim1; ++at) a.changed[a.index[static_cast<std::size_t>(at)]] = 1;
        } else {
            const Split split = search.split(box.off1, box.lim1, box.off2, box.lim2, box.minimal);
            boxes.push_back({split.i1, box.lim1, split.i2, box.lim2, split.minimalHigh});
            boxes.push_back({box.off1, split.i1, box.off2, split.i2, split.minimalLow});
        }
    }
}

// A run of changed units of one sequence (empty between two unchanged ones).
struct Group {
    Index start = 0;
    Index end = 0;
};

Group firstGroup(const Side& side) {
    Group group;
    while (side.changed[group.end]) ++group.end;
    return group;
}

bool nextGroup(const Side& side, Group& group) {
    if (group.end == side.size()) return false;
    group.start = group.end = group.end + 1;
    while (side.changed[group.end]) ++group.end;
    return true;
}

bool previousGroup(const Side& side, Group& group) {
    if (group.start == 0) return false;
    group.start = group.end = group.start - 1;
    while (side.changed[group.start - 1]) --group.start;
    return true;
}

bool slideDown(Side& side, Group& group) {
    if (group.end < side.size() &&
        side.values[static_cast<std::size_t>(group.start)] == side.values[static_cast<std::size_t>(group.end)]) {
        side.changed[group.start++] = 0;
        side.changed[group.end++] = 1;
        while (side.changed[group.end]) ++group.end;
        return true;
    }
    return false;
}

bool slideUp(Side& side, Group& group) {
    if (group.start > 0 &&
        side.values[static_cast<std::size_t>(group.start - 1)] == side.values[static_cast<std::size_t>(group.end - 1)]) {
        side.changed[--group.start] = 1;
        side.changed[--group.end] = 0;
        while (side.changed[group.start - 1]) --group.start;
        return true;
    }
    return false;
}

// Of the scripts as short, the one whose changed runs of `side` stand as low as their equal
// neighbours let them, or where they meet a change of the other: runs that can slide are
// slid (merging with runs they reach) down, then back up to the last place they faced a change
// of the other sequence.
void compact(Side& side, Side& other) {
    Group group = firstGroup(side);
    Group facing = firstGroup(other);
    for (;;) {
        if (group.end != group.start) {
            Index size = 0;
            Index earliestEnd = 0;
            Index endFacingChange = -1;
            do {
                size = group.end - group.start;
                endFacingChange = -1;
                while (slideUp(side, group)) previousGroup(other, facing);
                earliestEnd = group.end;
                if (facing.end > facing.start) endFacingChange = group.end;
                while (slideDown(side, group)) {
                    nextGroup(other, facing);
                    if (facing.end > facing.start) endFacingChange = group.end;
                }
            } while (size != group.end - group.start);
            if (group.end != earliestEnd && endFacingChange != -1) {
                while (facing.end == facing.start) {
                    if (!slideUp(side, group)) break;
                    previousGroup(other, facing);
                }
            }
        }
        if (!nextGroup(side, group)) break;
        nextGroup(other, facing);
    }
}

}  // namespace

LineDiff::Changes LineDiff::of(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    Side first(a);
    Side second(b);
    // Classes of units, with how often each sequence holds each. Values are mostly ids counted
    // from 0 (a text's lines, a line's words): those index a table, others go through a map.
    std::vector<std::uint32_t> classA(a.size());
    std::vector<std::uint32_t> classB(b.size());
    std::vector<Index> inA;
    std::vector<Index> inB;
    const std::size_t idsBound = 2 * (a.size() + b.size()) + 64;
    std::uint32_t largest = 0;
    for (const auto sequence : {a, b}) {
        for (const std::uint32_t value : sequence) {
            if (value < idsBound) largest = std::max(largest, value);
        }
    }
    const std::size_t tableSize = std::size_t{largest} + 1;
    std::vector<std::uint32_t> table(tableSize, 0);  // class + 1, by value
    std::unordered_map<std::uint32_t, std::uint32_t> classes;
    auto classOf = [&](std::uint32_t value) {
        std::uint32_t* slot = nullptr;
        if (value < tableSize) {
            slot = &table[value];
        } else {
            slot = &classes.try_emplace(value, 0).first->second;
        }
        if (*slot == 0) {
            inA.push_back(0);
            inB.push_back(0);
            *slot = static_cast<std::uint32_t>(inA.size());
        }
        return *slot - 1;
    };
    for (std::size_t at = 0; at < a.size(); ++at) ++inA[classA[at] = classOf(a[at])];
    for (std::size_t at = 0; at < b.size(); ++at) ++inB[classB[at] = classOf(b[at])];

    // The common ends are no part of the search.
    const Index sizeA = first.size();
    const Index sizeB = second.size();
    Index start = 0;
    while (start < std::min(sizeA, sizeB) && classA[static_cast<std::size_t>(start)] == classB[static_cast<std::size_t>(start)]) ++start;
    Index tail = 0;
    while (tail < std::min(sizeA, sizeB) - start &&
           classA[static_cast<std::size_t>(sizeA - 1 - tail)] == classB[static_cast<std::size_t>(sizeB - 1 - tail)])
        ++tail;

    // Units the other holds not at all are changed; units it holds many times are changed where
    // they stand among such units.
    // The classes of the units searched take the place of all the side's classes, which are not
    // needed after: a large text's diff touches less fresh memory.
    auto prepare = [&](Side& side, std::vector<std::uint32_t>& ofSide, const std::vector<Index>& inOther) {
        const Index end = side.size() - tail - 1;
        const Index many = std::min(roughSqrt(side.size()), mostMatches);
        std::vector<char> held(static_cast<std::size_t>(side.size()), 0);
        for (Index at = start; at <= end; ++at) {
            const Index count = inOther[ofSide[static_cast<std::size_t>(at)]];
            held[static_cast<std::size_t>(at)] = count == 0 ? 0 : count >= many ? 2 : 1;
        }
        side.index.reserve(static_cast<std::size_t>(std::max<Index>(end - start + 1, 0)));
        std::optional<ManyDiscards> discards;
        if (std::ranges::find(held, 2) != held.end()) discards.emplace(held, start, end);
        std::size_t kept = 0;
        for (Index at = start; at <= end; ++at) {
            const char h = held[static_cast<std::size_t>(at)];
            if (h == 1 || (h == 2 && !discards->discards(at))) {
                side.index.push_back(static_cast<std::uint32_t>(at));
                ofSide[kept++] = ofSide[static_cast<std::size_t>(at)];
            } else {
                side.changed[at] = 1;
            }
        }
        ofSide.resize(kept);
        side.kept = std::move(ofSide);
    };
    prepare(first, classA, inB);
    prepare(second, classB, inA);
    compare(first, second);
    compact(first, second);
    compact(second, first);
    // The sentinels off, in place.
    auto changesOf = [](Side& side) {
        side.changedStore.pop_back();
        side.changedStore.erase(side.changedStore.begin());
        return std::move(side.changedStore);
    };
    return {changesOf(first), changesOf(second)};
}

std::vector<std::int32_t> LineDiff::keptAs(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    const Changes changes = of(a, b);
    std::vector<std::int32_t> kept(a.size(), none);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (changes.a[i]) {
            ++i;
        } else if (changes.b[j]) {
            ++j;
        } else {
            kept[i++] = static_cast<std::int32_t>(j++);
        }
    }
    return kept;
}

}  // namespace inkslate
