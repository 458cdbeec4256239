#include "plait/engine/cluster_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plait/engine/text_encoding.h"

namespace plait {
namespace {

const std::string kAccent = "\xCC\x81", kJoiner = "\xE2\x80\x8D", kSmile = "\xF0\x9F\x98\x80",
                  kWoman = "\xF0\x9F\x91\xA9", kFlagHalf = "\xF0\x9F\x87\xA9";

// Elements each count their own clusters; the pieces, each clustered alone, count the same,
// and text typed in clusters stays whole.
TEST(ClusterPieces, PiecesClusterAsTheirElementsDo) {
  using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;  // (end, clusters)
  struct Case {
    std::vector<std::string> elements;
    Pieces pieces;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{"a", "b", "\xC3\xA9", "e" + kAccent}, {{7, 4}}},
      // A string of several clusters as one element.
      {{"ab", "c"}, {{3, 3}}},
      {{"e", kAccent, "x"}, {{1, 1}, {4, 2}}},
      {{kSmile, kJoiner, kWoman}, {{4, 1}, {7, 1}, {11, 1}}},
      {{kSmile + kJoiner + kWoman, "a"}, {{12, 2}}},
      // Flag halves pair from the first of them: apart, each is one unit.
      {{kFlagHalf, kFlagHalf, kFlagHalf}, {{4, 1}, {8, 1}, {12, 1}}},
      {{kFlagHalf + kFlagHalf, kFlagHalf}, {{12, 2}}},
      {{kFlagHalf, kFlagHalf + kFlagHalf}, {{4, 1}, {12, 1}}},
  };
  for (const auto& c : cases) {
    std::string text;
    std::vector<std::uint32_t> ends;
    std::size_t units = 0;
    for (const auto& e : c.elements) {
      text += e;
      ends.push_back(static_cast<std::uint32_t>(text.size()));
      units += width(TextEncoding::GraphemeCluster, e);
    }
    SCOPED_TRACE(text);
    Pieces got;
    std::size_t counted = 0, begin = 0;
    for (const ClusterPiece& p : cluster_pieces(text, ends)) {
      got.emplace_back(p.end, p.clusters);
      EXPECT_EQ(width(TextEncoding::GraphemeCluster, std::string_view(text).substr(begin, p.end - begin)), p.clusters);
      counted += p.clusters;
      begin = p.end;
    }
    EXPECT_EQ(got, c.pieces);
    EXPECT_EQ(counted, units);
  }
}

}  // namespace
}  // namespace plait
