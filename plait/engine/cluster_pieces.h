#pragma once
// ClusterPiece: a stretch of a text of elements that each count their own grapheme clusters,
// which clustered alone counts as its elements do.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plait {

struct ClusterPiece {
  std::size_t end = 0;       // where the piece ends in the text
  std::size_t clusters = 0;  // its elements' clusters
};

// The text s of elements ending at ends (the last at s.size()) in as few pieces as are needed:
// one where the text's own clusters start at every element, as text typed in clusters does;
// cut where an element starts inside a cluster (an accent sent apart from its letter, a flag
// of halves sent apart). Each piece clustered alone gives its elements' clusters.
std::vector<ClusterPiece> cluster_pieces(std::string_view s, std::span<const std::uint32_t> ends);

}  // namespace plait
