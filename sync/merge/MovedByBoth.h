#pragma once

#include "sync/merge/MergeState.h"

namespace inkslate {

// Lines both sides took from their place and put in elsewhere: git's merge holds each move, so
// such a line would stand twice.
struct MovedByBoth {
    // A line both sides took from its place (once in the base, not blank) and put in once
    // elsewhere, each as it was, is one line moved twice. Where git's clean text holds it
    // twice, it stands twice (git's floor); else it stands once: where git's text has it, or
    // first where both copies came out of conflicts. Git's text is read from git's own
    // regions: a side read line by line, or look-alikes realigned, can take a copy out of a
    // conflict that git has it in.
    static void dropLinesMovedByBoth(MergeState& m);

    // A line both sides took from its place (once in the base, not blank), one side holding it
    // several times (an earlier join kept two moves of it, as git's line merge does) and the
    // other once: where the merge holds it once more than that side, the other's copy out of a
    // conflict is its move of one of those, and goes; where git placed the other's copy, the
    // last copy out of a conflict goes, so git's text stands.
    static void dropMoveOfACopy(MergeState& m);
};

}  // namespace inkslate
