#include "sync/merge/AnchoredDiff.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "sync/merge/ShortestDiff.h"

namespace inkslate {

namespace {

constexpr std::int32_t none = ShortestDiff::none;

// A line of a at `inA` held as the line of b at `inB`.
struct Anchor {
    std::size_t inA = 0;
    std::size_t inB = 0;
};

// How often a and b each hold a line, and where b last holds it.
struct Held {
    std::size_t countA = 0;
    std::size_t countB = 0;
    std::size_t inB = 0;
};

std::unordered_map<std::uint32_t, Held> linesHeld(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
    std::unordered_map<std::uint32_t, Held> held;
    held.reserve(a.size() + b.size());
    for (const std::uint32_t value : a) ++held[value].countA;
    for (std::size_t at = 0; at < b.size(); ++at) {
        Held& line = held[b[at]];
        ++line.countB;
        line.inB = at;
    }
    return held;
}

// The fewest insertions and removals any script needs: every line one holds more often than
// the other.
std::size_t leastEdits(const std::unordered_map<std::uint32_t, Held>& held) {
    std::size_t least = 0;
    for (const auto& [value, line] : held) least += line.countA > line.countB ? line.countA - line.countB : line.countB - line.countA;
    return least;
}

// The lines a and b each hold exactly once, in a's order.
std::vector<Anchor> linesHeldOnce(std::span<const std::uint32_t> a, const std::unordered_map<std::uint32_t, Held>& held) {
    std::vector<Anchor> once;
    for (std::size_t at = 0; at < a.size(); ++at) {
        const Held& line = held.at(a[at]);
        if (line.countA == 1 && line.countB == 1) once.push_back({at, line.inB});
    }
    return once;
}

// Of anchors in a's order, a longest run that is in b's order too (patience sorting).
std::vector<Anchor> longestRunInOrder(const std::vector<Anchor>& anchors) {
    constexpr std::size_t noneBefore = static_cast<std::size_t>(-1);
    std::vector<std::size_t> tails;  // for each length, the anchor ending the run of it with the least inB
    std::vector<std::size_t> before(anchors.size(), noneBefore);
    for (std::size_t at = 0; at < anchors.size(); ++at) {
        const auto place = std::ranges::lower_bound(tails, anchors[at].inB, {},
                                                    [&](std::size_t tail) { return anchors[tail].inB; });
        if (place != tails.begin()) before[at] = *(place - 1);
        if (place == tails.end()) {
            tails.push_back(at);
        } else {
            *place = at;
        }
    }
    std::vector<Anchor> run;
    for (std::size_t at = tails.empty() ? noneBefore : tails.back(); at != noneBefore; at = before[at])
        run.push_back(anchors[at]);
    std::ranges::reverse(run);
    return run;
}

}  // namespace

std::vector<std::int32_t> AnchoredDiff::keptAs(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                               std::size_t budget) {
    const auto held = linesHeld(a, b);
    // A shortest script surely past the budget is not looked for.
    if (leastEdits(held) <= budget) {
        if (auto shortest = ShortestDiff::keptAs(a, b, budget)) return std::move(*shortest);
    }

    std::vector<std::int32_t> kept(a.size(), none);
    auto keep = [&](std::size_t inA, std::size_t inB) { kept[inA] = static_cast<std::int32_t>(inB); };
    const std::vector<Anchor> anchors = longestRunInOrder(linesHeldOnce(a, held));
    // The stretch [fromA, toA) of a against [fromB, toB) of b, between two anchors.
    auto gap = [&](std::size_t fromA, std::size_t toA, std::size_t fromB, std::size_t toB) {
        while (fromA < toA && fromB < toB && a[fromA] == b[fromB]) keep(fromA++, fromB++);
        while (fromA < toA && fromB < toB && a[toA - 1] == b[toB - 1]) keep(--toA, --toB);
        // Without anchors the gap is the whole, already found too far apart.
        if (anchors.empty()) return;
        const auto inGap = ShortestDiff::keptAs(a.subspan(fromA, toA - fromA), b.subspan(fromB, toB - fromB), budget);
        // Past the budget the lines between stand whole: removed, and put in.
        if (!inGap) return;
        for (std::size_t at = 0; at < inGap->size(); ++at) {
            if ((*inGap)[at] != none) keep(fromA + at, fromB + static_cast<std::size_t>((*inGap)[at]));
        }
    };
    std::size_t fromA = 0;
    std::size_t fromB = 0;
    for (const Anchor& anchor : anchors) {
        gap(fromA, anchor.inA, fromB, anchor.inB);
        keep(anchor.inA, anchor.inB);
        fromA = anchor.inA + 1;
        fromB = anchor.inB + 1;
    }
    gap(fromA, a.size(), fromB, b.size());
    return kept;
}

}  // namespace inkslate
