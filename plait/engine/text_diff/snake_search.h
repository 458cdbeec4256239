#pragma once
// One search of Myers' diff over a part of the texts for its middle snake: the point where a
// shortest script crosses the middle of its edit distance, searched from both ends at once.
// A search may stop early, after a number of rounds or when its steps run out; it then tells
// how far each end got, a point the part can be cut at with a script of at most as many
// edits as the search made rounds on that side.

#include <cstddef>
#include <optional>

#include "plait/engine/text_diff/myers.h"
#include "plait/engine/text_diff/unit_ids.h"
#include "plait/engine/text_diff/utils.h"

namespace plait::text_diff {

// A point of the edit grid: x units of old and y units of new lie before it.
struct GridPoint {
  std::size_t x = 0;
  std::size_t y = 0;
  bool operator==(const GridPoint&) const = default;
};

struct SnakeSearch {
  // A point on a shortest script, strictly inside the part; none when the search stopped.
  std::optional<GridPoint> split;
  // When it stopped: the furthest points the front from the start and the front from the end
  // reached, each strictly inside the part; none for a front that reached no such point.
  std::optional<GridPoint> forward;
  std::optional<GridPoint> backward;
};

// Searches old_ids[old_range] against new_ids[new_range], both non-empty and differing in their first
// and in their last units. Runs at most max_rounds rounds; every front entry visited and every
// unit compared costs one of steps, and the search stops once they are gone. Each front holds
// diagonals -max_rounds..max_rounds (2 * max_rounds + 2 entries, offset max_rounds + 1).
SnakeSearch search_middle_snake(Ids old_ids, UnitRange old_range, Ids new_ids, UnitRange new_range, V& fwd, V& bwd,
                                std::size_t max_rounds, std::size_t& steps);

}  // namespace plait::text_diff
