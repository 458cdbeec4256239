#pragma once

#include "sync/merge/MergeState.h"

namespace inkslate {

// How often a line stands in the merged lines where git's rules would hold it too often or too
// rarely: copies of a line the base holds several times, lines both sides put in or moved.
struct LineCopies {
    // A base line one side removed and the other kept (in a conflict, or where git takes the
    // removal) stands only where the merge holds a line the base holds more than once fewer
    // times than both sides do: the remover moved a copy, and the copy it put in stood for
    // another the other side removed. Spares of conflicts stand first, as the conflict's merge
    // placed them; then those of git's changes, in the merge's order, but blank lines: each
    // side took out another blank line, and none comes back into git's clean stretch.
    static void keepSpareCopies(MergeState& m);

    // A line both sides put in (a text the base lacks, once on each side) at places apart is one
    // line, where theirs put it, only where it came from what the history held before the sides
    // parted (or a few generations before that, where a change since removed it): it reached
    // both from one computer's typing (as git finds from the base it merges the parted heads
    // into). Typed on both sides, it stands at both places.
    static void dropDoubledAdditions(MergeState& m);

    // A line both sides took from its place (once in the base, not blank) and put in once
    // elsewhere, each as it was, is one line moved twice, and stands once: where git's text has
    // it, or first where both copies came out of conflicts; where git's clean text holds both
    // copies (it cannot see a move, and reads two insertions), the upper one, which every
    // computer finds alike (the merge is the same whichever side is ours). Git's text is read
    // from git's own regions: a side read line by line, or look-alikes realigned, can take a
    // copy out of a conflict that git has it in.
    static void dropLinesMovedByBoth(MergeState& m);

    // A line both sides took from its place (once in the base, not blank), one side holding it
    // several times (an earlier join kept two moves of it, as git's line merge does) and the
    // other once: where the merge holds it once more than that side, the other's copy out of a
    // conflict is its move of one of those, and goes; where git placed the other's copy, the
    // last copy out of a conflict goes, so git's text stands.
    static void dropMoveOfACopy(MergeState& m);

    // Two base lines side by side that were two versions of one line before the sides parted
    // (each held by other texts then, the join that made the base kept both, and each keeps half
    // the other's words), one edited by each
    // side, the other kept, both edits the same change (`cc y bb 0` and `cc y ee 0` to `x y bb 0`
    // and `x y ee 0`): a change both sides made to the line, not a removal by either, so it is
    // made once and the other version stands as it was (the pair of lower bytes, the same
    // whichever side is ours). Else the word both sides still hold would be gone.
    static void changeTwoVersionsOnce(MergeState& m);

    // A line both sides put in, one ending its text without a line end, standing twice side by
    // side: one line, without its line end where the merge ends with it.
    static void dropTwinLastLines(MergeState& m);
};

}  // namespace inkslate
