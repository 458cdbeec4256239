#pragma once
// A stable sort of a batch's ops that moves each op about once: the ops are large, and a sort
// of the ops themselves moves every one through a buffer and back at each of its passes.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <numeric>
#include <vector>

#include "plait/engine/op_set2/op_record.h"

namespace plait::op_set2 {

// Moves the ops of [first, last) so that place i holds the op that was at order[i], cycle by
// cycle: one move per op and no second buffer, whose fresh pages cost more than the moves.
inline void permute_ops(std::vector<ChangeOp>::iterator first, const std::vector<std::size_t>& order) {
  std::vector<bool> placed(order.size(), false);
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    ChangeOp held = std::move(first[static_cast<std::ptrdiff_t>(start)]);
    std::size_t at = start;
    while (order[at] != start) {
      first[static_cast<std::ptrdiff_t>(at)] = std::move(first[static_cast<std::ptrdiff_t>(order[at])]);
      placed[at] = true;
      at = order[at];
    }
    first[static_cast<std::ptrdiff_t>(at)] = std::move(held);
    placed[at] = true;
  }
}

template <typename Before>
void stable_sort_ops(std::vector<ChangeOp>::iterator first, std::vector<ChangeOp>::iterator last, Before before) {
  if (std::is_sorted(first, last, before)) return;
  std::vector<std::size_t> order(static_cast<std::size_t>(last - first));
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return before(first[static_cast<std::ptrdiff_t>(a)], first[static_cast<std::ptrdiff_t>(b)]);
  });
  permute_ops(first, order);
}

}  // namespace plait::op_set2
