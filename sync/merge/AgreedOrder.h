#pragma once

#include "sync/merge/MergeState.h"

namespace inkslate {

// Two moves can cross (one side moves a line down past where the other moved another up):
// each where its mover put it, the two stand in an order no text has. A line the rules
// placed (out of a conflict, or moved) that a side moved goes back between the lines both
// sides hold before and after it (whatever the base's order: both moved it there), beside
// the line the side that kept it in place has just before it. Only lines each text holds
// once tell an order, and lines the base and one side hold once and the other side several
// times (an earlier join kept two moves of it, as git's line merge does; blank lines aside)
// where the merge holds them as often: their copies, in order, stand for that side's.
struct AgreedOrder {
    static void keepAgreedOrder(MergeState& m);
};

}  // namespace inkslate
