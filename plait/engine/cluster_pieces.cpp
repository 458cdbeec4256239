#include "plait/engine/cluster_pieces.h"

#include <utility>

#include "plait/engine/text_encoding.h"

namespace plait {

std::vector<ClusterPiece> cluster_pieces(std::string_view s, std::span<const std::uint32_t> ends) {
  std::vector<ClusterPiece> out;
  if (ends.empty()) return out;
  // Ranges of elements still to check, the leftmost last.
  std::vector<std::pair<std::size_t, std::size_t>> todo{{0, ends.size()}};
  std::vector<std::size_t> cuts;
  while (!todo.empty()) {
    const auto [first, last] = todo.back();
    todo.pop_back();
    const std::size_t from = first == 0 ? 0 : ends[first - 1];
    const auto clusters = grapheme_cluster_slices(s.substr(from, ends[last - 1] - from));
    // The elements that start inside one of the stretch's clusters.
    cuts.clear();
    std::size_t c = 0, at = from;  // at: where cluster c starts
    for (std::size_t e = first + 1; e < last; ++e) {
      const std::size_t start = ends[e - 1];
      while (at < start && c < clusters.size()) at += clusters[c++].size();
      if (at != start) cuts.push_back(e);
    }
    if (cuts.empty()) {
      out.push_back(ClusterPiece{ends[last - 1], clusters.size()});
      continue;
    }
    // Each part is checked again on its own: cut from what came before it, a part may cluster
    // otherwise (regional indicators pair by their count from the first of them).
    cuts.push_back(last);
    for (std::size_t k = cuts.size(); k-- > 0;) todo.emplace_back(k == 0 ? first : cuts[k - 1], cuts[k]);
  }
  return out;
}

}  // namespace plait
