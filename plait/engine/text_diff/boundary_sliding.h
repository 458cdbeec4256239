#pragma once
// Insertions and deletions moved to their best place. An insertion or a deletion whose text
// repeats what stands just before or after it could stand at several places with the same
// result ("- b|utter\n- b|read" or "|- butter\n|- bread"); the diff takes whichever its search
// met first, often inside a neighbouring line. Merged with a peer's edit of that neighbour,
// such a fragment leaves pieces of both lines. Each such change is moved, through the text kept
// around it, to where its edges best fall on boundaries: where lines begin, else where lines
// end, else beside spaces, else beside other characters no word runs across; of equal places,
// the rightmost. A change never reaches the change before or after it, so the script keeps its
// number of changes and its replacements stay as they are.

#include <vector>

#include "plait/engine/text_diff/change.h"
#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_diff/text_edges.h"

namespace plait::text_diff {

// changes: the script in order, each with units kept between it and the next.
void slide_to_boundaries(std::vector<Change>& changes, const Units& old_units, const Units& new_units,
                         TextEdges edges);

}  // namespace plait::text_diff
