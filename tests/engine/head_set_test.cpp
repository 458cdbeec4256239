/*
 * Checks that a HeadSet stays sorted and free of duplicates however it is built or changed. The
 * hashes made by h() differ in their first byte alone, so the expected order can be read off the
 * small numbers.
 */
#include "plait/engine/head_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace plait {
namespace {

ChangeHash h(std::uint8_t b) {
  ChangeHash out;
  out.bytes[0] = b;
  return out;
}

TEST(HeadSet, ReplaceKeepsTheHeadsSortedAndDropsOnlyHeldDeps) {
  struct Case {
    const char* name;
    std::vector<ChangeHash> before, deps;
    ChangeHash added;
    std::vector<ChangeHash> after;
  };
  // Deps that the set does not hold are ignored: replacing 4 by 1 in {5} leaves 5 alone and gives
  // {1, 5}.
  const std::vector<Case> cases = {
      {"one head replaced by its child", {h(5)}, {h(5)}, h(1), {h(1)}},
      {"one head, a dep that is not it", {h(5)}, {h(4)}, h(1), {h(1), h(5)}},
      {"a merge of two heads", {h(2), h(7)}, {h(7), h(2)}, h(4), {h(4)}},
      {"one of three replaced", {h(2), h(4), h(7)}, {h(4)}, h(9), {h(2), h(7), h(9)}},
      {"no deps on an empty set", {}, {}, h(3), {h(3)}},
      {"a root beside a head", {h(6)}, {}, h(3), {h(3), h(6)}},
  };
  for (const Case& c : cases) {
    HeadSet set(c.before);
    set.replace(c.deps, c.added);
    EXPECT_EQ(set.sorted(), c.after) << c.name;
    EXPECT_TRUE(set.contains(c.added)) << c.name;
  }
}

TEST(HeadSet, BuiltFromAnyOrderHoldsEachHashOnce) {
  HeadSet set({h(9), h(1), h(9), h(4)});
  EXPECT_EQ(set.sorted(), (std::vector<ChangeHash>{h(1), h(4), h(9)}));
  // 4 is already held, so the size stays 3.
  set.insert(h(4));
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace plait
