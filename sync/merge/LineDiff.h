#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace inkslate {

// Comparing two sequences of values (lines, or a line's words; equal values, equal units) the
// way git's line merge does, so that wherever git merges two texts cleanly ours gives the same
// text: Myers' diff, split at its middle snake, after the common ends are set aside and units
// held by one sequence only (or held very often and surrounded by such units) are taken as
// changed up front. Past a cost that grows with the square root of the sequences it settles for
// the furthest path found (or a long diagonal run), so it stays near minimal and always answers
// in about n * sqrt(n) steps, never degrading into whole texts. Of several scripts as short, a
// changed run is slid as far down as its equal neighbours allow, or to meet a change of the
// other sequence.
struct LineDiff {
    // Whether each unit of a and of b was changed (removed from a, put into b).
    struct Changes {
        std::vector<char> a;
        std::vector<char> b;
    };
    static Changes of(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);

    static constexpr std::int32_t none = -1;
    // For each unit of a, the one of b it stays as (or none).
    static std::vector<std::int32_t> keptAs(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
};

}  // namespace inkslate
