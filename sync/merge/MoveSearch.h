#pragma once

#include "sync/merge/MergeState.h"

namespace inkslate {

// Moves that are certain: a base line (once in the base, not blank) one side took from its
// place, leaving nothing there, and put in once elsewhere, that the other side replaced one
// for one in its place and holds nowhere as it was. The other's edit goes where the line
// went, and nothing stays in its old place. Put in as it was, the line is certain; edited,
// it is the one line the mover put in that git's merge of tokens merges cleanly with the
// other's edit (an earlier join moved and edited it). Where the other side holds it nowhere
// and left no edit of it in place, the move goes with the line.
struct MoveSearch {
    // The moves of a conflict's base lines. A base line from outside the conflict that a side put
    // in inside it is a move too, of which only the removal is read here (an edit of it stands in
    // its own stretch).
    static void findMoves(MergeState& m, const MergeState::Region& region);
};

}  // namespace inkslate
