#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace inkslate {

// A stretch [baseFrom, baseTo) of the base that one side wrote as its [sideFrom, sideTo); an
// insertion where the stretch is empty.
struct Hunk {
    std::size_t baseFrom = 0;
    std::size_t baseTo = 0;
    std::size_t sideFrom = 0;
    std::size_t sideTo = 0;

    bool insertion() const { return baseFrom == baseTo; }

    // A side's changes, from what it kept of the base (each base line's line in the side, or
    // LineDiff::none): the runs between kept lines.
    static std::vector<Hunk> of(const std::vector<std::int32_t>& kept, std::size_t sideSize);
};

}  // namespace inkslate
