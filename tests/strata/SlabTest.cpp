/*
 * Checks the slab, a piece of column bytes kept with its item count and sums, as a value whose
 * copies share one block. An edit works in that block when nobody else holds it and otherwise
 * moves to a block of its own, leaving the copies as they were. Data pointers and use counts are
 * compared along with the contents, because contents alone cannot tell an edit in place from a
 * copy.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "strata/run_extend.h"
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
  // Lengths and sums add up, but a min of 0 gives way to the other side: 0 with 2 gives 2, while 7
  // with 3 gives 3.
  EXPECT_EQ(a.and_(b), (SlabWeight{8, 16, 2, 9}));
  EXPECT_EQ((SlabWeight{1, 0, 7, 7}).and_(SlabWeight{1, 0, 3, 5}), (SlabWeight{2, 0, 3, 7}));
}

// A patch edits a slab's own bytes in place and leaves a copy that shares them as it was.
TEST(Slab, PatchEditsInPlaceOnlyWhenNoCopySharesTheBytes) {
  struct Case {
    std::size_t start, end;
    std::string with, want;
  };
  const Case cases[] = {
      {1, 1, "AA BB", "01 AA BB 02 03 04"},  // grows within
      {4, 4, "AA", "01 02 03 04 AA"},        // grows at the end
      {0, 3, "", "04"},                      // shrinks
      {1, 3, "CC DD", "01 CC DD 04"},        // same size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    SlabPatch p;
    // The bytes from start up to but not including end are replaced by the first with_len bytes of
    // with. items is added to the slab's length, 4 + 1 = 5 here, whatever happens to the byte
    // count.
    p.start = c.start;
    p.end = c.end;
    for (std::uint8_t b : test::hex(c.with)) p.with[p.with_len++] = b;
    p.items = 1;

    Slab shared(test::hex("01 02 03 04"), 4, 0, 0);
    const Slab copy = shared;
    apply_patch(shared, p);
    EXPECT_EQ(test::to_hex(shared.bytes()), c.want);
    EXPECT_EQ(test::to_hex(copy.bytes()), "01 02 03 04");
    EXPECT_EQ(copy.len(), 4u);
    // The edited slab has let go of the common block, so it is the sole holder of its new one.
    EXPECT_EQ(shared.use_count(), 1);

    Slab sole(test::hex("01 02 03 04"), 4, 0, 0);
    const std::uint8_t* before = sole.bytes().data();
    apply_patch(sole, p);
    EXPECT_EQ(test::to_hex(sole.bytes()), c.want);
    EXPECT_EQ(sole.len(), 5u);
    // When no more bytes go in than come out, the block must stay the same. Growth is left open,
    // since it may need a larger block.
    if (p.with_len <= c.end - c.start) {
      EXPECT_EQ(sole.bytes().data(), before);  // no new block
    }
  }
}

// Bytes grown after a shrink reuse the block; grown past it they keep every byte.
TEST(Slab, BytesGrowAndShrinkInPlace) {
  SlabBytes b(test::hex("01 02 03 04 05"));
  ASSERT_TRUE(b.sole());
  // Arguments are the offset, the bytes to remove and the bytes to make room for. The answer
  // points at the opened gap, which the caller fills.
  b.sole().splice(1, 3, 0);
  EXPECT_EQ(test::to_hex(b.view()), "01 05");
  const std::uint8_t* block = b.view().data();
  *b.sole().splice(1, 0, 1) = 0x09;
  EXPECT_EQ(test::to_hex(b.view()), "01 09 05");
  EXPECT_EQ(b.view().data(), block);
  // 300 more bytes do not fit the block made for five, so it has to grow. Size becomes 3 + 300 =
  // 303.
  std::uint8_t* at = b.sole().splice(0, 0, 300);
  for (int i = 0; i < 300; ++i) at[i] = 0xEE;
  EXPECT_EQ(b.size(), 303u);
  // From offset 299 on stand the last filled byte and the three old ones, which moved behind the
  // gap.
  EXPECT_EQ(test::to_hex(b.view().subspan(299)), "EE 01 09 05");
  b.sole().assign(test::hex("7F"));
  EXPECT_EQ(test::to_hex(b.view()), "7F");
  // Empty bytes give no sole handle, even though nothing shares them.
  EXPECT_FALSE(SlabBytes(Bytes()).sole());
}

// Copies taken and dropped on several threads at once leave the count exact.
TEST(Slab, CopiesOnManyThreadsKeepTheCount) {
  Slab s(test::hex("01 02"), 1, 0, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&s] {
      std::vector<Slab> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(s);
        if (held.size() == 8) held.clear();
      }
    });
  // The joins must come before the count is read: a thread may still hold up to seven copies,
  // which are dropped when its vector goes.
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.use_count(), 1);
  EXPECT_TRUE(s.sole_bytes());
}

TEST(Slab, IndexOutsideStops) {
  Slab s(test::hex("01 02 03"), 1, 0, 0);
  EXPECT_DEATH(s.index(2, 4), "assertion failed");
}

}  // namespace
}  // namespace strata
