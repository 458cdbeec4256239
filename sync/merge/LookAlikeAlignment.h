#pragma once

#include <vector>

#include "sync/merge/MergeState.h"

namespace inkslate {

// Rereads of what a side kept of the base where a shortest script paired look-alike lines other
// than the writer did: each returns whether it changed a side's reading (the regions are then
// read again).
struct LookAlikeAlignment {
    // A look-alike checklist (`- [ ] milk tea 7` a thousand times) edited in place: a shortest
    // script can match its lines shifted by the lines a side edited, and git then conflicts over
    // the whole list. A side that kept the base's line count, holding at least as many lines in
    // their places as the script kept, is read line by line instead: as short, and what the
    // writer did.
    static bool compareInPlace(MergeState& m);

    // Of two equal base lines in a conflict, a shortest script may keep one on one side and the
    // other on the other side, each changing the copy the other kept: merged, neither copy would
    // stand, though both sides hold one. A side that kept one copy and nothing between it and the
    // other copy is read as keeping the copy the other side kept, where the other changed the first.
    static bool alignLookAlikes(MergeState& m, const std::vector<MergeState::Region>& regions);

    // Blank lines look alike too. In a conflict, a shortest script may keep a blank line and read
    // the line just above it as moved below it: where the other side kept that line in place, as
    // short and what the writer did is the line kept and the blank line moved (both typed into
    // the blank line after `F`, which both kept: no one put a line above `F`); the blank line may
    // be the one just after the conflict, which git's clean stretch holds (one side kept it,
    // another joined with a third typed into it: joins grouped either way read it alike). And where a side
    // kept a line and put in a blank line below it for the one it took from above it, and the
    // other side removed both, the blank line is read as kept and the line as moved above it:
    // the blank line goes with the other's removal, as the line does.
    static bool keepLinesInPlaceOfBlanks(MergeState& m, const std::vector<MergeState::Region>& regions);
};

}  // namespace inkslate
