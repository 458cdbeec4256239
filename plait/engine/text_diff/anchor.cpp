#include "plait/engine/text_diff/anchor.h"

#include <algorithm>

namespace plait::text_diff {

std::vector<Anchor> longest_ordered_run(const std::vector<Anchor>& anchors) {
  // tails[l] is the anchor ending the best run of length l + 1 found so far, before[i] the
  // anchor ahead of i.
  std::vector<std::size_t> tails, before(anchors.size());
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), anchors[i].new_start, [&](std::size_t t, std::size_t s) {
      return anchors[t].new_start < s;
    });
    before[i] = at == tails.begin() ? anchors.size() : *(at - 1);
    if (at == tails.end()) tails.push_back(i);
    else *at = i;
  }
  std::vector<Anchor> run(tails.size());
  for (std::size_t i = tails.empty() ? anchors.size() : tails.back(), l = tails.size(); l > 0; i = before[i])
    run[--l] = anchors[i];
  // Anchors in order may still overlap on the new side when they lie on different diagonals:
  // the later one goes.
  std::vector<Anchor> kept;
  kept.reserve(run.size());
  for (const Anchor& a : run)
    if (kept.empty() || (a.new_start >= kept.back().new_start + kept.back().len &&
                         a.old_start >= kept.back().old_start + kept.back().len))
      kept.push_back(a);
  return kept;
}

}  // namespace plait::text_diff
