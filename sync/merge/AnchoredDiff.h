#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace inkslate {

// Comparing two sequences of lines however far apart they are (a note pasted over with a new
// version of itself), at a bounded cost. Where a shortest script of insertions and deletions
// needs at most `budget` of them, it is that script (ShortestDiff). Past it, the lines each
// sequence holds exactly once and the other holds once too, in the longest run that both hold
// in the same order, are kept as anchors (most lines of a reworded note), and each gap between
// two anchors is its shortest script within the same budget; a gap that needs more keeps the
// lines it starts and ends with in common and counts the rest as removed whole and put in whole.
// So it always answers, in about (a.size() + b.size()) * budget steps at most.
struct AnchoredDiff {
    // For each value of a, the one of b it stays as (or ShortestDiff::none).
    static std::vector<std::int32_t> keptAs(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                            std::size_t budget);
};

}  // namespace inkslate
