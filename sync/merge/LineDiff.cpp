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

// The box [off1, lim1) x [off2, lim2) of the two sequences' units.
struct Box {
    Index off1, lim1, off2, lim2;
};

struct Split {
    Index i1 = 0;
    Index i2 = 0;
    bool minimalLow = false;
    bool minimalHigh = false;
};

// Myers' search from both corners of a box for where to split it.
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

    Split split(const Box& box, bool minimal) {
        const Index fmid = box.off1 - box.off2;
        const Index bmid = box.lim1 - box.lim2;
        Front f{forward_, fmid, fmid, fmid, box.off1, box.off2};
        Front b{backward_, bmid, bmid, bmid, box.lim1, box.lim2};
        f.k[fmid] = static_cast<Place>(box.off1);
        b.k[bmid] = static_cast<Place>(box.lim1);
        const bool odd = ((fmid - bmid) & 1) != 0;
        for (Index cost = 1;; ++cost) {
            bool snake = advance<true>(f, box);
            if (odd) {
                // Only the diagonals both searches reached, from the top as the single steps go.
                for (Index d = f.max - std::max<Index>(0, (f.max - b.max + 1) / 2 * 2); d >= std::max(f.min, b.min); d -= 2) {
                    if (b.k[d] <= f.k[d]) return {f.k[d], f.k[d] - d, true, true};
                }
            }
            snake = advance<false>(b, box) || snake;
            if (!odd) {
                for (Index d = b.max - std::max<Index>(0, (b.max - f.max + 1) / 2 * 2); d >= std::max(f.min, b.min); d -= 2) {
                    if (b.k[d] <= f.k[d]) return {b.k[d], b.k[d] - d, true, true};
                }
            }
            if (minimal) continue;

            // Past the trigger, a path that got far along a long run is split at.
            if (snake && cost > heuristicCost) {
                if (const auto found = atASnake(box, f, cost, true)) return *found;
                if (const auto found = atASnake(box, b, cost, false)) return *found;
            }

            // Enough: the path that got furthest, from either corner.
            if (cost >= mostCost_) {
                const auto [forwardWalked, forwardSplit] = furthest(box, f, true);
                const auto [backwardWalked, backwardSplit] = furthest(box, b, false);
                return backwardWalked < forwardWalked ? forwardSplit : backwardSplit;
            }
        }
    }

private:
    // One corner's search: the furthest place reached on each diagonal (in the first sequence),
    // the diagonals reached, and how far it got at most in each sequence: a round starts at most
    // one unit further, so while that stays inside the box no start needs to be checked against it.
    struct Front {
        Place* k;
        Index min, max, mid;
        Index reach1, reach2;
    };

    // One round of a search: each diagonal a step further, then along its run of matches.
    // Whether a run was long.
    template <bool forward>
    bool advance(Front& front, const Box& box) {
        constexpr Index step = forward ? 1 : -1;
        const Index dmin = box.off1 - box.lim2;
        const Index dmax = box.lim1 - box.off2;
        Place* k = front.k;
        const std::uint32_t* a = a_.data();
        const std::uint32_t* b = b_.data();
        const Place outside = forward ? -1 : farAway;
        if (front.min > dmin) {
            k[--front.min - 1] = outside;
        } else {
            ++front.min;
        }
        if (front.max < dmax) {
            k[++front.max + 1] = outside;
        } else {
            --front.max;
        }
        auto start = [&](Index d) {
            return forward ? std::max(Index{k[d - 1]} + 1, Index{k[d + 1]}) : std::min(Index{k[d - 1]}, Index{k[d + 1]} - 1);
        };
        // The diagonals of one round do not depend on each other: each one's start first,
        // without branches, then the runs of the few that start on a match. The pair a run
        // starts with is the one at its start going forward, the one before it going back.
        constexpr Index before = forward ? 0 : 1;
        Index matches = 0;
        if (forward ? front.reach1 + 1 < box.lim1 && front.reach2 + 1 < box.lim2 : front.reach1 - 1 > box.off1 && front.reach2 - 1 > box.off2) {
            for (Index d = front.max; d >= front.min; d -= 2) {
                const Index i1 = start(d);
                k[d] = static_cast<Place>(i1);
                matched_[matches] = static_cast<Place>(d);
                matches += static_cast<Index>(a[i1 - before] == b[i1 - d - before]);
            }
        } else {
            for (Index d = front.max; d >= front.min; d -= 2) {
                const Index i1 = start(d);
                const Index i2 = i1 - d;
                k[d] = static_cast<Place>(i1);
                const bool inside = forward ? (i1 < box.lim1) & (i2 < box.lim2) : (i1 > box.off1) & (i2 > box.off2);
                matched_[matches] = static_cast<Place>(d);
                matches += static_cast<Index>(inside & (a[inside ? i1 - before : box.off1] == b[inside ? i2 - before : box.off2]));
            }
        }
        front.reach1 += step;
        front.reach2 += step;
        bool snake = false;
        for (Index match = 0; match < matches; ++match) {
            const Index d = matched_[match];
            const Index i1 = k[d];
            const Index i2 = i1 - d;
            const Index room = forward ? std::min(box.lim1 - i1, box.lim2 - i2) : std::min(i1 - box.off1, i2 - box.off2);
            Index run = 1;  // the first pair is known to match
            while (run < room && a[i1 - before + step * run] == b[i2 - before + step * run]) ++run;
            snake = snake || run > snakeLength;
            k[d] = static_cast<Place>(i1 + step * run);
            front.reach1 = forward ? std::max(front.reach1, i1 + run) : std::min(front.reach1, i1 - run);
            front.reach2 = forward ? std::max(front.reach2, i2 + run) : std::min(front.reach2, i2 - run);
        }
        return snake;
    }

    // Of the paths from one corner, the one that got furthest for its cost whose last
    // `snakeLength` steps ran along a diagonal inside the box, if any.
    std::optional<Split> atASnake(const Box& box, const Front& front, Index cost, bool forward) const {
        Index best = 0;
        std::optional<Split> found;
        for (Index d = front.max; d >= front.min; d -= 2) {
            const Index i1 = front.k[d];
            const Index i2 = i1 - d;
            const Index walked = forward ? (i1 - box.off1) + (i2 - box.off2) : (box.lim1 - i1) + (box.lim2 - i2);
            const Index value = walked - (d > front.mid ? d - front.mid : front.mid - d);
            // The run lies behind the path's end: before it going forward, after it going back.
            const Index run1 = forward ? i1 - snakeLength : i1;
            const Index run2 = forward ? i2 - snakeLength : i2;
            if (value <= heuristicFactor * cost || value <= best || run1 < box.off1 || run1 + snakeLength > box.lim1 ||
                run2 < box.off2 || run2 + snakeLength > box.lim2 || i1 == (forward ? box.lim1 : box.off1) ||
                i2 == (forward ? box.lim2 : box.off2))
                continue;
            if (std::equal(a_.begin() + run1, a_.begin() + run1 + snakeLength, b_.begin() + run2)) {
                best = value;
                found = Split{i1, i2, forward, !forward};
            }
        }
        return found;
    }

    // How far the path from one corner that got furthest got (clipped to the box), and the split there.
    static std::pair<Index, Split> furthest(const Box& box, const Front& front, bool forward) {
        Index most = -1;
        Split split;
        for (Index d = front.max; d >= front.min; d -= 2) {
            const Index i2 = forward ? std::min(std::min<Index>(front.k[d], box.lim1) - d, box.lim2)
                                     : std::max(std::max<Index>(front.k[d], box.off1) - d, box.off2);
            const Index i1 = i2 + d;
            const Index walked = forward ? i1 + i2 - (box.off1 + box.off2) : (box.lim1 + box.lim2) - (i1 + i2);
            if (walked > most) {
                most = walked;
                split = {i1, i2, forward, !forward};
            }
        }
        return {most, split};
    }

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
    std::vector<std::pair<Box, bool>> boxes{{{0, static_cast<Index>(a.kept.size()), 0, static_cast<Index>(b.kept.size())}, false}};
    while (!boxes.empty()) {
        auto [box, minimal] = boxes.back();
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
            const Split split = search.split(box, minimal);
            boxes.push_back({{split.i1, box.lim1, split.i2, box.lim2}, split.minimalHigh});
            boxes.push_back({{box.off1, split.i1, box.off2, split.i2}, split.minimalLow});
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
