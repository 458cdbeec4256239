#pragma once
// A stretch both parts of a diff hold once, taken to be the stretch that stayed: where a diff
// too long to search whole can cut.

#include <cstddef>
#include <vector>

namespace plait::text_diff {

// len units at old_ids[old_start] equal those at new_ids[new_start].
struct Anchor {
  std::size_t old_start = 0;
  std::size_t new_start = 0;
  std::size_t len = 0;
};

// The most of the anchors, given in old order, that are in order on the new side too and do
// not overlap there (the longest increasing run, as patience sorting finds it), left to right.
std::vector<Anchor> longest_ordered_run(const std::vector<Anchor>& anchors);

}  // namespace plait::text_diff
