/*
 * Checks the expanded form of a change, whose ids hold the actor's bytes rather than an index into
 * a table. The first two tests cover the text form of ids, their order, and small operations on
 * keys and ops. The last one writes a change to its stored form, expands that again, and expects
 * the same fields and the same bytes.
 */
#include "plait/engine/legacy/expanded_change.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/engine/test_bytes.h"

namespace plait::legacy {
namespace {

using test::hex;

OpId id(std::uint64_t c, const char* actor) { return OpId{c, ActorId(hex(actor))}; }

TEST(ExpandedChange, OpIdTextAndErrors) {
  EXPECT_EQ(id(5, "ab").to_string(), "5@ab");
  EXPECT_EQ(*OpId::from_str("5@ab"), id(5, "ab"));
  EXPECT_EQ(*OpId::from_str("+5@ab"), id(5, "ab"));
  EXPECT_EQ(*OpId::from_str("5@"), id(5, ""));
  // The greatest 64-bit counter still parses; one more is among the rejected texts below.
  EXPECT_EQ(OpId::from_str("18446744073709551615@ab")->counter, UINT64_MAX);
  // In turn: no separator, two separators, no counter, an odd number of hex digits, a negative
  // counter, a sign without digits, and 2^64.
  for (const char* bad : {"5ab", "5@ab@cd", "@ab", "5@abc", "-5@ab", "+@ab", "18446744073709551616@ab"})
    EXPECT_EQ(OpId::from_str(bad).error().message(), std::string("Invalid OpID: ") + bad);
  EXPECT_EQ(*ElementId::from_str("_head"), ElementId{Head{}});
  EXPECT_EQ(ObjectId::from_str("_head").error().message(), "Invalid object ID: _head");
  EXPECT_EQ(*ObjectId::from_str("_root"), ObjectId{Root{}});
  EXPECT_EQ(ElementId::from_str("x").error().message(), "Invalid element ID: x");
  EXPECT_EQ(ObjectId{id(3, "0a")}.to_string(), "3@0a");
}

TEST(ExpandedChange, OrderAndSmallOperations) {
  // Counters compare as numbers before actors do; as text, 10@00 would stand before 2@ff.
  EXPECT_LT(id(2, "ff"), id(10, "00"));
  EXPECT_LT(id(1, "ab"), id(1, "abcd"));
  EXPECT_LT(ElementId{Head{}}, ElementId{id(1, "00")});
  EXPECT_LT(Key{std::string("zz")}, Key{ElementId{Head{}}});
  // True when the other id is the given distance ahead, 5 + 3 = 8, and has the same actor.
  EXPECT_TRUE(id(5, "ab").delta(id(8, "ab"), 3));
  EXPECT_FALSE(id(5, "ab").delta(id(8, "ac"), 3));
  // The head has no counter to raise, so there is no result.
  EXPECT_FALSE(Key{ElementId{Head{}}}.increment_by(1));
  EXPECT_EQ(Key{ElementId{id(1, "aa")}}.increment_by(2)->to_opid(), id(3, "aa"));

  auto put = [](ScalarValue v) { return Op{Put{std::move(v)}, ObjectId{Root{}}, Key{std::string("k")}, {}, false}; };
  // Floats are cut toward zero and held within the int64 range, with NaN giving 0, while an
  // unsigned value keeps its bits, so UINT64_MAX becomes -1. Values that are not numbers, and
  // deletes, give nothing.
  const std::pair<Op, std::optional<std::int64_t>> cases[] = {
      {put(ScalarValue::f64(2.9)), 2},
      {put(ScalarValue::f64(-2.9)), -2},
      {put(ScalarValue::f64(std::nan(""))), 0},
      {put(ScalarValue::f64(1e300)), std::numeric_limits<std::int64_t>::max()},
      {put(ScalarValue::uint(UINT64_MAX)), -1},
      {put(ScalarValue::str("x")), std::nullopt},
      {put(ScalarValue::boolean(true)), std::nullopt},
      {Op{DeleteOp{}, ObjectId{Root{}}, Key{std::string("k")}, {}, false}, std::nullopt},
  };
  for (const auto& [op, want] : cases) EXPECT_EQ(op.to_i64(), want);
  const Op inc{Increment{-4}, ObjectId{Root{}}, Key{std::string("k")}, {}, false};
  EXPECT_EQ(inc.primitive_value(), ScalarValue::int_(-4));
}

TEST(ExpandedChange, ExpandsAStoredChangeAndBack) {
  const ActorId aa(hex("aa"));
  Change c;
  c.actor = aa;
  c.seq = 3;
  c.start_op = 7;
  c.timestamp = 99;
  c.message = "msg";
  c.extra_bytes = hex("01");
  // Ops are numbered from start_op, so the text object is 7@aa and its letter 8@aa, which the
  // later ops name as object and key. Ids by bb bring a second actor into the stored form.
  c.ops = {
      Op{MakeObject{ObjType::Text}, ObjectId{Root{}}, Key{std::string("t")}, {}, false},
      Op{Put{ScalarValue::str("a")}, ObjectId{id(7, "aa")}, Key{ElementId{Head{}}}, {}, true},
      Op{MarkBegin{true, "bold", ScalarValue::boolean(true)}, ObjectId{id(7, "aa")},
         Key{ElementId{id(8, "aa")}}, {}, false},
      Op{MarkEnd{false}, ObjectId{id(7, "aa")}, Key{ElementId{id(8, "aa")}}, {}, false},
      Op{Increment{-2}, ObjectId{Root{}}, Key{std::string("n")}, {id(3, "aa"), id(7, "bb")}, false},
      Op{DeleteOp{}, ObjectId{id(2, "bb")}, Key{std::string("gone")}, {id(1, "bb")}, false},
  };
  auto stored = c.to_stored();
  ASSERT_TRUE(stored);
  const Change back = Change::from(*stored);
  EXPECT_EQ(back.hash, stored->hash());
  // c has no hash of its own; the stored form supplies it, so it is filled in before comparing
  // whole changes.
  Change want = c;
  want.hash = stored->hash();
  EXPECT_EQ(back, want);
  // The stored bytes are the same when written again from the expansion.
  EXPECT_TRUE(std::ranges::equal(back.to_stored()->bytes(), stored->bytes()));
}

}  // namespace
}  // namespace plait::legacy
