#include <gtest/gtest.h>

#include "strata/slab.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

TEST(Slab, KeepsItsNumbersAndSharesItsBytes) {
  Slab s(test::hex("01 02 03"), 2, 7, -4);
  EXPECT_EQ(s.len(), 2u);
  EXPECT_EQ(s.acc(), 7u);
  EXPECT_EQ(s.abs(), -4);
  EXPECT_EQ(s.min(), 0u);
  EXPECT_EQ(s.max(), 0u);
  EXPECT_TRUE(s.index(0, 0).empty());
  EXPECT_EQ(test::to_hex(s.index(1, 3)), "02 03");
  Slab copy = s;
  EXPECT_EQ(copy.bytes().data(), s.bytes().data());
  EXPECT_EQ(s.use_count(), 2);

  Slab empty;
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.bytes().empty());
}

TEST(Slab, AccDivisionAndWeights) {
  EXPECT_EQ(acc_div(10, 3), 3u);
  EXPECT_EQ(acc_div(2, 3), 0u);
  EXPECT_DEATH(acc_div(2, 0), "attempt to divide by zero");

  SlabWeight a{5, 12, 0, 0}, b{3, 4, 2, 9};
  EXPECT_EQ(a.and_(b), (SlabWeight{8, 16, 2, 9}));
  EXPECT_EQ((SlabWeight{1, 0, 7, 7}).and_(SlabWeight{1, 0, 3, 5}), (SlabWeight{2, 0, 3, 7}));
}

TEST(Slab, IndexOutsideStops) {
  Slab s(test::hex("01 02 03"), 1, 0, 0);
  EXPECT_DEATH(s.index(2, 4), "assertion failed");
}

}  // namespace
}  // namespace strata
