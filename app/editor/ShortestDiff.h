#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace inkslate {

// Comparing two sequences of values (lines, words) by what one keeps of the other.
struct ShortestDiff {
    static constexpr std::int32_t none = -1;

    // For each value of a, the one of b it stays as (or none), by a shortest script of
    // insertions and deletions (Myers); nothing when that needs more than maxEdits of them.
    static std::optional<std::vector<std::int32_t>> keptAs(std::span<const std::uint32_t> a,
                                                           std::span<const std::uint32_t> b, std::size_t maxEdits);

    // The length of a longest common subsequence of a and b (what a side can have kept of the other).
    static std::size_t commonLength(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
};

}  // namespace inkslate
