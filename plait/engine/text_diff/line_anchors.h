#pragma once
// Lines that occur once in the old part of a text and once in the new part: where a diff too
// long to search whole can cut, since a line found once on each side is most likely the line
// that stayed. A line ends after a line break (LF, CR LF or CR) or with its part; in a diff of
// lines numbered whole, each unit is a line.

#include <cstddef>
#include <vector>

#include "plait/engine/text_diff/anchor.h"
#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_diff/unit_ids.h"

namespace plait::text_diff {

// The most such lines that keep their order on both sides, left to right. Reading the parts
// costs a step per unit; when steps has fewer than that, none and nothing is spent.
std::vector<Anchor> unique_line_anchors(Ids old_ids, UnitRange old_range, Ids new_ids, UnitRange new_range,
                                        std::size_t& steps, bool units_are_lines = false);

}  // namespace plait::text_diff
