#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/merge/EditPairing.h"
#include "sync/merge/LineLikeness.h"

namespace inkslate {

// What becomes of a stretch the two sides changed differently, where the line merge by itself
// would leave a conflict (TextMerge gives it the three versions of the stretch alone). Lines
// edited in place on both sides pair as edits of one base line and merge by words where their
// changes keep apart; lines put in at one point by both stand once where the same, else theirs
// then ours; a line one side removed and the other edited ends as the edit; a line joined or
// split on one side takes the other's word edits; everything else stands whole, theirs then
// ours, base lines either side removed left out. So no line is lost or cut into pieces.
struct ConflictMerge {
    struct Line {
        std::string text;     // with its line end, but for the last where the text ends without one
        std::int32_t origin;  // the base line it stems from (kept, or edited in place), or -1
        bool fromTheirs;      // theirs holds it
    };

    // What the whole texts hold beyond the stretch given.
    struct Beyond {
        // Where a side (0 ours, 1 theirs) holds a line beyond its stretch: before it (-1), after
        // it (1), or not once there (0). A line a side moved in the stretch keeps its order with
        // those too.
        std::function<int(std::size_t side, std::string_view line)> place;
        // Whether the base holds a line (with its line end) anywhere: a side's line that is one
        // is that line, moved, and no edit of another.
        std::function<bool(std::string_view line)> inBase;
        // Whether the base holds a line once: held by a side once beyond its stretch, it moved.
        std::function<bool(std::string_view line)> onceInBase;
        // The line end the whole texts use, which a stretch that is a bare last line alone
        // cannot tell: read with it, the line is the one the texts hold.
        std::string_view lineEnd;
    };

    // `maxEdits` bounds the script of a line's words: past it, the line stands whole. Each side's
    // `elsewhere`: lines beyond the stretch that rival its pairings of edits (EditPairing).
    static std::vector<Line> merge(std::string_view base, std::string_view ours, std::string_view theirs,
                                   std::size_t maxEdits, LineLikeness& likeness, const EditPairing::Elsewhere& oursElsewhere,
                                   const EditPairing::Elsewhere& theirsElsewhere, const Beyond& beyond = {});
};

}  // namespace inkslate
