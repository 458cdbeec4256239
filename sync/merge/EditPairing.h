#pragma once

#include <functional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sync/merge/Hunk.h"
#include "sync/merge/LineLikeness.h"
#include "sync/merge/LinesByWord.h"
#include "sync/merge/TextLines.h"

namespace inkslate {

// Which lines of a side's changed stretch are edits of which base lines: the best alignment of
// the stretch by likeness of words (most alike in all, in order), keeping only pairings that are
// clearly right. Each stretch is cut into runs of lines edited in place, one by one (`edits`),
// and the lines between them, removed and put in whole. Where no pairing is clearly right (two
// base lines alike to one line, a line whose words were all replaced), the lines stay whole:
// two versions standing whole lose nothing, an edit in the wrong line does.
struct EditPairing {
    // Lines beyond the texts given (which may be a stretch of larger ones) that rival a pairing:
    // lines the side removed elsewhere and lines the history held before the sides parted that
    // the base (a merge of several heads) lost, as alike to the side's line; lines the side put
    // in elsewhere, as alike to the base line. The stretches the texts were cut from are no
    // rivals of their own lines.
    struct Elsewhere {
        const LinesByWord* removed = nullptr;
        const LinesByWord* putIn = nullptr;
        std::string_view baseStretch;
        std::string_view sideStretch;
        // The other side's changes, in the base's order: a stretch too large to align whole is
        // aligned only near them (elsewhere its lines merge as they are).
        const std::vector<Hunk>* near = nullptr;
        // The base's lines just before and just after the stretch (`window` each): one more alike
        // to a side's line than the base line it stands in place of is the line the side edited
        // (a look-alike copied and edited, the line it replaced removed).
        std::string_view baseBefore;
        std::string_view baseAfter;
    };

    // `keepWhole(hunk)` leaves a stretch as it is (a join or a split of lines). A side's line of
    // a value in `moved` (a line the side removed and put in again elsewhere, as it was) pairs
    // with nothing: it is the moved line, not an edit of a neighbour. (The base line it moved
    // from may still pair with an edit in its place: edited, and put in again elsewhere.)
    static std::vector<Hunk> split(const TextLines& base, const TextLines& side, const std::vector<Hunk>& hunks,
                                   LineLikeness& likeness, const std::function<bool(const Hunk&)>& keepWhole,
                                   const std::unordered_set<std::uint32_t>& moved, const Elsewhere& elsewhere);

    // The most pairs of lines one stretch compares whole; a larger one is aligned in windows of
    // about `window` lines along its diagonal.
    static constexpr std::size_t mostComparisons = 100 * 100;
    static constexpr std::size_t window = 16;
};

}  // namespace inkslate
