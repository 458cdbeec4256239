// Shared starts and ends of two grapheme sequences, and the diff's signed-diagonal array.
#include "plait/engine/text_diff/utils.h"

#include <gtest/gtest.h>

namespace plait::text_diff {
namespace {

using Seq = std::vector<std::string_view>;

TEST(TextDiffUtils, CommonPrefixAndSuffix) {
  struct Case {
    Seq old_seq, new_seq;
    std::size_t prefix, suffix;
  };
  const std::vector<Case> cases = {
      {{"a", "b", "c"}, {"a", "b", "d"}, 2, 0},
      {{"a", "b", "c"}, {"x", "b", "c"}, 0, 2},
      {{"a", "b", "c"}, {"a", "b", "c"}, 3, 3},  // the caller must not count both
      {{"a", "b"}, {}, 0, 0},
      {{"e\xCC\x81"}, {"e"}, 0, 0},  // a letter with an accent is not the letter
      {{"a"}, {"a", "a"}, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefix_match_len(c.old_seq, 0, c.old_seq.size(), c.new_seq, 0, c.new_seq.size()), c.prefix);
    EXPECT_EQ(suffix_match_len(c.old_seq, 0, c.old_seq.size(), c.new_seq, 0, c.new_seq.size()), c.suffix);
  }
  // Inside ranges.
  const Seq s = {"x", "a", "b", "y"};
  const Seq t = {"a", "b", "z"};
  EXPECT_EQ(prefix_match_len(s, 1, 3, t, 0, 2), 2u);
  EXPECT_EQ(suffix_match_len(s, 1, 3, t, 0, 2), 2u);
  EXPECT_EQ(prefix_match_len(s, 2, 2, t, 0, 3), 0u);
}

TEST(TextDiffUtils, VIsIndexedByDiagonal) {
  V v(5, 2);
  v[-2] = 7;
  v[2] = 9;
  EXPECT_EQ(v[-2], 7);
  EXPECT_EQ(v[2], 9);
  EXPECT_EQ(v[0], 0);
}

}  // namespace
}  // namespace plait::text_diff
