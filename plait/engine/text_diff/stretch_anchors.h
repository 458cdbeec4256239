#pragma once
// Stretches of a fixed number of units that occur once in the old part of a text and once in
// the new part: where a diff too long to search whole can cut when its lines give none (a long
// paragraph, a text without line breaks), so that a stretch that stayed keeps its units. The old
// part is read in consecutive stretches, and every stretch of the new part, at each unit, is
// looked up among them by a rolling hash.

#include <cstddef>
#include <vector>

#include "plait/engine/text_diff/anchor.h"
#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_diff/unit_ids.h"

namespace plait::text_diff {

// Units in a stretch: long enough that a stretch of prose found once on each side is the one
// that stayed, short enough that most stretches between scattered edits are whole.
inline constexpr std::size_t anchor_stretch = 32;

// The most such stretches that keep their order on both sides, left to right. Reading the parts
// costs a step per unit; when steps has fewer than that, none and nothing is spent.
std::vector<Anchor> unique_stretch_anchors(Ids old_ids, UnitRange old_range, Ids new_ids, UnitRange new_range,
                                           std::size_t& steps);

}  // namespace plait::text_diff
