#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sync/merge/Hunk.h"

namespace inkslate {

// The textbook three-way merge of lines, as git's line merge makes it: each side's changes
// against the base (hunks of LineDiff) taken where the other side left the lines alone; changes
// of both sides that overlap or touch are one conflict, unless both made the same change; a
// conflict is shrunk by the lines both sides hold alike at its ends. Wherever git's merge is
// clean, the regions give its text exactly; the conflicts are left to the caller.
struct ThreeWayLines {
    enum class Kind {
        ours,      // ours changed, theirs kept the base: ours' lines
        theirs,    // theirs' lines
        same,      // both made the same change: ours' lines
        conflict,  // both changed, differently
    };
    // The stretches of each text, in order; the lines between two regions are ours' (the same
    // in all three, or the same in both sides).
    struct Region {
        Kind kind = Kind::ours;
        std::size_t baseFrom = 0;
        std::size_t baseTo = 0;
        std::size_t oursFrom = 0;
        std::size_t oursTo = 0;
        std::size_t theirsFrom = 0;
        std::size_t theirsTo = 0;
        // Of a conflict: the sides' stretches before they were shrunk (the base's is not shrunk:
        // which of its lines the shrunk conflict stands for is the caller's to tell).
        std::size_t oursOuterFrom = 0;
        std::size_t oursOuterTo = 0;
        std::size_t theirsOuterFrom = 0;
        std::size_t theirsOuterTo = 0;
    };

    static std::vector<Region> regions(std::size_t baseSize, std::span<const std::uint32_t> ours,
                                       std::span<const std::uint32_t> theirs, const std::vector<Hunk>& oursHunks,
                                       const std::vector<Hunk>& theirsHunks);
};

}  // namespace inkslate
