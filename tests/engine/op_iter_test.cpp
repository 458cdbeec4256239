// Reading op rows: skips, re-targeting, the per-column iterators and successor cursors.
#include "plait/engine/op_set2/op_iter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "plait/engine/op_set2/succ_cursors.h"
#include "plait/engine/op_set2/succ_iter_iter.h"
#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::Driver;
using S = plait::ScalarValue;

// A text of n characters after a root map key; rows: the make op, then one per character.
Driver text_of(std::size_t n, ObjId& text) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  text = ObjId{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  // Strings of 0 to 2 bytes, so some values take no value bytes.
  for (std::size_t i = 0; i < n; ++i) d.insert_at(text, 0, S(std::string(i % 3, static_cast<char>('a' + i % 26))), true);
  return d;
}

TEST(OpIter, NthSkipsRowsAndMatchesStepwiseReads) {
  ObjId text;
  Driver d = text_of(300, text);
  // Deleted elements all along: rows with successors before and at the rows read.
  for (std::uint64_t i = 0; i < 60; ++i) d.delete_at(text, 3 * i, true);
  const auto all = d.os.read_ops({0, d.os.len()});
  for (std::uint64_t start : {0u, 1u, 150u}) {
    for (std::uint64_t n : {0u, 1u, 5u, 120u}) {
      OpIter it(d.os.cols(), start, d.os.len());
      auto a = it.nth(n);
      auto b = it.next();
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->pos, start + n);
      EXPECT_EQ(a->id, all[start + n].id);
      EXPECT_EQ(a->value, all[start + n].value);
      EXPECT_EQ(a->succ, all[start + n].succ);
      EXPECT_EQ(b->succ, all[start + n + 1].succ);
      EXPECT_EQ(b->id, all[start + n + 1].id);
      EXPECT_EQ(b->value, all[start + n + 1].value);
      EXPECT_EQ(it.pos(), start + n + 2);
    }
  }
  // Past the end, and over an empty or clamped range: nothing.
  OpIter it(d.os.cols(), 290, 295);
  EXPECT_FALSE(it.nth(5));
  EXPECT_FALSE(OpIter(d.os.cols(), 4, 4).next());
  EXPECT_FALSE(OpIter(d.os.cols(), d.os.len() + 3, d.os.len() + 9).next());
}

// Values whose bytes fill several slabs of the value column, read from the start, from inside
// a slab and from near its end: every row has the value inserted, none is shifted by a byte.
TEST(OpIter, ValuesReadTheSameFromEveryStartAcrossValueSlabs) {
  ObjId text;
  const std::size_t n = 6000;
  Driver d = text_of(n, text);
  ASSERT_GT(d.os.cols().value.len(), 4096u);
  // Inserted at the front: row 1 + j holds the value inserted as the (n - 1 - j)th.
  const auto value_of_row = [&](std::uint64_t row) {
    const std::size_t i = n - row;
    return S(std::string(i % 3, static_cast<char>('a' + i % 26)));
  };
  for (std::uint64_t start : {1u, 2u, 1370u, 2730u, 4095u, 5998u}) {
    OpIter it(d.os.cols(), start, d.os.len());
    for (std::uint64_t row = start; row < d.os.len(); ++row) {
      auto op = it.next();
      ASSERT_TRUE(op) << start << " " << row;
      ASSERT_TRUE(op->value == value_of_row(row)) << start << " " << row;
    }
    EXPECT_FALSE(it.next());
  }
}

TEST(OpIter, ShiftNextReTargetsTheRange) {
  ObjId text;
  Driver d = text_of(40, text);
  OpIter it(d.os.cols(), 0, d.os.len());
  it.next();
  auto here = it.shift_next(1, 3);  // start at the current row reads it
  ASSERT_TRUE(here);
  EXPECT_EQ(here->pos, 1u);
  auto later = it.shift_next(2, 3);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->pos, 2u);
  EXPECT_FALSE(it.next());  // the new end
  // The range may reach past the old end; an empty one reads nothing.
  auto far = OpIter(d.os.cols(), 0, 10).shift_next(12, 20);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->pos, 12u);
  EXPECT_FALSE(OpIter(d.os.cols(), 0, 10).shift_next(12, 12));
}

TEST(OpIter, KeyColumnsAreWrittenOutForAnUnreadableRow) {
  ObjId text;
  Driver d = text_of(1, text);
  std::ostringstream out;
  write_key_columns(out, d.os.cols());
  EXPECT_EQ(out.str(),
            "Key ERR!\n"
            "key_str: [127, 1, 116, 0, 1]\n"
            "key_actor: [0, 2]\n"
            "key_ctr: [0, 1, 127, 0]\n");
}

TEST(OpIter, IdAndObjectIteratorsReadTheirColumnsAlone) {
  ObjId text;
  Driver d = text_of(5, text);
  // Characters are prepended: rows 1 to 5 hold ids 6 down to 2.
  auto ids = d.os.op_id_iter({1, 6});
  EXPECT_EQ(ids.next(), (OpId{6, 0}));
  EXPECT_EQ(ids.nth(2), (OpId{3, 0}));
  EXPECT_EQ(ids.shift_next(5, 6), (OpId{2, 0}));
  EXPECT_FALSE(ids.next());
  auto objs = d.os.obj_id_iter();
  EXPECT_EQ(objs.next(), ObjId::root());
  EXPECT_EQ(objs.nth(3), text);
  EXPECT_EQ(objs.pos(), 5u);
}

TEST(OpIter, ObjectSeekFindsEachObjectsRowsInTurn) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  d.put(ObjId::root(), "a", S::int_(1));
  const ObjId map{d.put(ObjId::root(), "m", {}, ObjType::Map)};
  const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  for (int i = 0; i < 3; ++i) d.insert_at(text, 0, S("x"), true);
  d.put(map, "k", S::int_(2));
  // Rows: the root's three keys, the map's one, the text's three.
  auto objs = d.os.obj_id_iter();
  EXPECT_EQ(objs.seek(ObjId::root()), (std::pair<std::uint64_t, std::uint64_t>{0, 3}));
  EXPECT_EQ(objs.next(), ObjId::root());
  EXPECT_EQ(objs.seek(map), (std::pair<std::uint64_t, std::uint64_t>{3, 4}));
  EXPECT_EQ(objs.pos(), 3u);
  EXPECT_EQ(objs.next(), map);
  EXPECT_EQ(objs.seek(text), (std::pair<std::uint64_t, std::uint64_t>{4, 7}));
  EXPECT_EQ(objs.next(), text);
  // An object without rows: the empty range where they would go.
  EXPECT_EQ(objs.seek(ObjId{OpId{9, 0}}), (std::pair<std::uint64_t, std::uint64_t>{7, 7}));
  EXPECT_FALSE(objs.next());
}

TEST(SuccCursors, WalkIdsAndIncrements) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  d.put(ObjId::root(), "n", S::counter(1));
  d.increment(ObjId::root(), "n", 5);
  d.put(ObjId::root(), "n", S::int_(9));  // overwrites the counter
  auto succ = SuccCursors::at(d.os.cols(), 0);
  std::ostringstream shown;
  shown << succ;
  EXPECT_EQ(shown.str(), "SuccCursors { len: 2 }");
  auto incs = succ;
  EXPECT_EQ(succ.next(), (OpId{2, 0}));
  EXPECT_EQ(succ.next(), (OpId{3, 0}));
  EXPECT_FALSE(succ.next());
  EXPECT_EQ(incs.next_inc(), std::optional<std::optional<std::int64_t>>(5));
  EXPECT_EQ(incs.next_inc(), std::optional<std::optional<std::int64_t>>(std::in_place));
  EXPECT_FALSE(incs.next_inc());
  auto both = SuccCursors::at(d.os.cols(), 0);
  EXPECT_EQ(both.next_with_inc(), (SuccInc{OpId{2, 0}, 5}));
  EXPECT_EQ(both.next_with_inc(), (SuccInc{OpId{3, 0}, std::nullopt}));
  EXPECT_FALSE(both.next_with_inc());
  // No successors: nothing to walk.
  auto none = SuccCursors::at(d.os.cols(), 2);
  EXPECT_EQ(none.len(), 0u);
  EXPECT_FALSE(none.next());
  // Row by row, each row's cursors stand at its own entries.
  SuccIterIter rows(d.os.cols(), 0, 3);
  auto first = rows.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->len(), 2u);
  EXPECT_EQ(first->next(), (OpId{2, 0}));
  EXPECT_EQ(rows.next()->len(), 0u);
  EXPECT_EQ(rows.next()->len(), 0u);
  EXPECT_FALSE(rows.next());
  SuccIterIter skipping(d.os.cols(), 0, 3);
  EXPECT_EQ(skipping.nth(1)->len(), 0u);
  EXPECT_FALSE(skipping.shift_next(3, 3));
}

TEST(CounterWalks, RowsCreatedAndRowsSupersededByACounterRange) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  d.put(ObjId::root(), "a", S::int_(1));   // 1
  d.put(ObjId::root(), "b", S::int_(2));   // 2
  d.put(ObjId::root(), "a", S::int_(3));   // 3 overwrites 1
  d.put(ObjId::root(), "c", S::counter(0));  // 4
  d.increment(ObjId::root(), "c", 1);      // 5
  d.del(ObjId::root(), "b");               // 6, no row
  d.increment(ObjId::root(), "c", 1);      // 7
  // Rows: a1 a3 b2 c4 c5 c7; successors: a1 [3], b2 [6], c4 [5, 7].
  auto all = [](auto walker) {
    std::vector<std::uint64_t> rows;
    while (auto r = walker.next()) rows.push_back(*r);
    return rows;
  };
  EXPECT_EQ(all(d.os.ctr_walker(3, 8)), (std::vector<std::uint64_t>{1, 3, 4, 5}));
  EXPECT_EQ(all(d.os.succ_walker(3, 8)), (std::vector<std::uint64_t>{0, 2, 3}));
  EXPECT_EQ(all(d.os.succ_walker(5, 8)), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(all(d.os.succ_walker(8, 20)), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(d.os.ctr_walker(3, 8).nth(1), 3u);
  EXPECT_EQ(d.os.ctr_walker(3, 8).nth(4), std::nullopt);
}

}  // namespace
}  // namespace plait
