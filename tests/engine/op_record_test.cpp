// Op views: what a transaction's op and an op of an applied change answer the columns, and a
// decoded change op entering the op set unchanged.
#include "plait/engine/op_set2/op_record.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/change_ops_for_apply.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using V = plait::op_set2::ScalarValue;

// Builds an op with the fixed id 12 of actor 3, so expected ids can be written out by hand.
// Object, key, mark name and flags keep their defaults, and the cases below rely on the default
// object being the root.
ChangeOp change_op(Action action, V value, std::vector<SuccEntry> succ = {}) {
  ChangeOp op;
  op.id = OpId{12, 3};
  op.action = action;
  op.value = std::move(value);
  op.succ_entries = std::move(succ);
  return op;
}

TEST(OpViews, MarkEndNamesItsBegin) {
  ChangeOp end = change_op(Action::Mark, V());
  auto entry = end.mark_index();
  // Without a mark name a Mark op counts as an end. Its entry carries the id one counter lower for
  // the same actor, here 12 - 1 = 11, so an end has to take the counter right after its begin.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, MarkIndexEntry::Kind::End);
  EXPECT_EQ(entry->id, (OpId{11, 3}));
  // The copy keeps id 12, so only the name turns it into a begin, whose entry carries the op's own
  // id.
  ChangeOp begin = end;
  begin.mark_name = "bold";
  begin.value = V::boolean(true);
  auto start = begin.mark_index();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->kind, MarkIndexEntry::Kind::Start);
  EXPECT_EQ(start->id, (OpId{12, 3}));
  EXPECT_EQ(start->data, (MarkData{"bold", plait::ScalarValue::boolean(true)}));
  EXPECT_FALSE(change_op(Action::Set, V::int_(1)).mark_index());
}

TEST(OpViews, WidthsInTextAndList) {
  // Five bytes in UTF-8 (1 + 4), three units in UTF-16 (1 + a surrogate pair) and two code points.
  const std::string astral = "a\xF0\x9F\x98\x80";  // 'a' and U+1F600
  struct Case {
    TextEncoding enc;
    V value;
    std::uint64_t text_width;
  };
  // In text a value that is not a string is as wide as one U+FFFC placeholder: three UTF-8 bytes
  // or one UTF-16 unit.
  const Case cases[] = {
      {TextEncoding::Utf16CodeUnit, V::str(astral), 3},
      {TextEncoding::Utf16CodeUnit, V::int_(5), 1},
      {TextEncoding::Utf8CodeUnit, V::str(astral), 5},
      {TextEncoding::Utf8CodeUnit, V::int_(5), 3},
      {TextEncoding::UnicodeCodePoint, V::str(astral), 2},
  };
  for (const Case& c : cases) {
    TxOp tx;
    tx.action = Action::Set;
    tx.value = c.value;
    const ChangeOp ch = change_op(Action::Set, c.value);
    EXPECT_EQ(tx.width(true, c.enc), c.text_width);
    EXPECT_EQ(ch.width(true, c.enc), c.text_width);
    // Outside text an element counts as one, whatever its value or the encoding.
    EXPECT_EQ(tx.width(false, c.enc), 1u);
    EXPECT_EQ(ch.width(false, c.enc), 1u);
  }
  // Marks take no room: without that rule this null value would measure 3.
  EXPECT_EQ(change_op(Action::Mark, V()).width(true, TextEncoding::Utf8CodeUnit), 0u);
}

TEST(OpViews, ChangeOpVisibilityFollowsItsSuccessors) {
  // The second field is the amount of an increment; nullopt stands for a successor that replaces
  // or deletes.
  const SuccEntry inc{OpId{20, 0}, 5};
  const SuccEntry del{OpId{21, 0}, std::nullopt};
  struct Case {
    ChangeOp op;
    bool visible;
    std::uint64_t list_width;
  };
  // The flag affects top() alone: the op stays visible and keeps its list width of 1.
  ChangeOp superseded = change_op(Action::Set, V::int_(1));
  superseded.superseded = true;
  // One successor without an amount hides the op, even beside an increment, and a hidden op has
  // width 0.
  const Case cases[] = {
      {change_op(Action::Set, V::int_(1), {inc}), true, 1},
      {change_op(Action::Set, V::int_(1), {del}), false, 0},
      {change_op(Action::Set, V::int_(1), {inc, del}), false, 0},
      {change_op(Action::Set, V::counter(3)), true, 1},
      {change_op(Action::Increment, V::int_(1)), false, 0},
      {change_op(Action::Delete, V()), false, 0},
      {superseded, true, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op.visible(), c.visible);
    EXPECT_EQ(c.op.top(), c.visible && !c.op.superseded);
    EXPECT_EQ(c.op.width(false, TextEncoding::UnicodeCodePoint), c.list_width);
  }
  // Hidden by its action alone, as it has no successors.
  TxOp tx_inc;
  tx_inc.action = Action::Increment;
  EXPECT_FALSE(tx_inc.visible());
  EXPECT_FALSE(tx_inc.top());
  EXPECT_TRUE(tx_inc.succ().empty());
}

TEST(OpViews, ObjectIndexEntries) {
  ChangeOp text = change_op(Action::MakeText, V());
  // The entry names the object that holds the op, not the one it makes; the new object's id is the
  // op's own.
  EXPECT_EQ(text.obj_info(), (ObjInfo{ObjId::root(), ObjType::Text}));
  text.obj = ObjId{OpId{4, 1}};
  text.action = Action::MakeList;
  EXPECT_EQ(text.obj_info(), (ObjInfo{ObjId{OpId{4, 1}}, ObjType::List}));
  EXPECT_EQ(change_op(Action::MakeTable, V()).obj_info(), (ObjInfo{ObjId::root(), ObjType::Table}));
  EXPECT_FALSE(change_op(Action::Set, V::int_(1)).obj_info());
}

// The record a change decodes into is stored as is: its successors, index columns and the
// object it makes.
TEST(OpViews, DecodedChangeOpEntersTheOpSet) {
  OpSet os;
  os.add_actor(ActorId(std::vector<std::uint8_t>{0xAA}));
  storage::ChangeOp counter = change_op(Action::Set, V::counter(1));
  // Replaces the helper's id, whose actor index 3 is not registered in this set.
  counter.id = OpId{1, 0};
  counter.key = std::string("n");
  counter.succ_entries = {SuccEntry{OpId{3, 0}, 4}};
  storage::ChangeOp list = change_op(Action::MakeList, V());
  list.id = OpId{2, 0};
  list.key = std::string("xs");
  const std::vector<storage::ChangeOp> ops{counter, list};
  // Both ops go in as one run at row 0, already in key order, and the result is the number of rows
  // stored.
  EXPECT_EQ(os.insert<storage::ChangeOp>(0, ops), 2u);
  const Op stored = os.read_op(0);
  ASSERT_EQ(stored.succ.size(), 1u);
  EXPECT_EQ(stored.succ[0], (SuccEntry{OpId{3, 0}, 4}));
  // The only successor is an increment, so the counter is indexed as visible; a null entry would
  // read as false and fail.
  EXPECT_TRUE(os.cols().index.visible.get(0).value().value_or(false));
  EXPECT_EQ(os.object_type(ObjId{OpId{2, 0}}), ObjType::List);
  // A delete is kept only as successor links: nothing is stored for it.
  const std::vector<storage::ChangeOp> del{change_op(Action::Delete, V())};
  EXPECT_EQ(os.insert<storage::ChangeOp>(0, del), 0u);
  EXPECT_EQ(os.len(), 2u);
}

}  // namespace
}  // namespace plait
