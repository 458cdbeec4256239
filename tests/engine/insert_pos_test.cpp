// Where a new element goes in a list or text: among deleted elements and at mark boundaries.
#include <gtest/gtest.h>

#include "tests/engine/op_set_editor.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::OpSetEditor;
using S = plait::ScalarValue;

struct Seq {
  OpSetEditor e;
  ObjId obj;
  explicit Seq(ObjType type) : e(TextEncoding::UnicodeCodePoint) {
    e.os.insert_actor(0, ActorId(std::vector<std::uint8_t>{0xaa}));
    TxOp make = e.tx(ObjId::root(), std::string("s"), false, OpSetEditor::make_action(type), S());
    e.insert_row(0, make);
    obj = ObjId{make.id};
  }
  // A row of the sequence with a chosen id, at a chosen row.
  void row(std::uint64_t pos, std::uint32_t counter, Action action, const S& value,
           std::optional<std::string> mark = std::nullopt, bool expand = false) {
    TxOp t = e.tx(obj, ElemId::head(), true, action, value);
    t.id = OpId{counter, 0};
    t.mark_name = std::move(mark);
    t.expand = expand;
    e.insert_row(pos, t);
  }
};

TEST(InsertPos, EmptyEndAndOutOfRange) {
  Seq s(ObjType::List);
  auto head = s.e.os.seek_insert_pos(s.obj, 0, false);
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->key.is_head());
  EXPECT_EQ(head->pos, 1u);
  EXPECT_EQ(head->index, 0u);
  auto [a, _] = s.e.insert_at(s.obj, 0, S("a"), false);
  auto end = s.e.os.seek_insert_pos(s.obj, 1, false);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->key, ElemId{a.id});
  EXPECT_EQ(end->pos, 2u);
  EXPECT_EQ(s.e.os.seek_insert_pos(s.obj, 2, false).error().message(), "index 2 is out of bounds");
}

TEST(InsertPos, NewElementGoesBeforeDeletedOnes) {
  Seq s(ObjType::List);
  auto [a, p0] = s.e.insert_at(s.obj, 0, S("a"), false);
  s.e.insert_at(s.obj, 1, S("x"), false);
  s.e.insert_at(s.obj, 2, S("b"), false);
  s.e.delete_at(s.obj, 1, false);
  auto at = s.e.os.seek_insert_pos(s.obj, 1, false);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->key, ElemId{a.id});
  EXPECT_EQ(at->pos, 2u);  // x's row, right after a
  EXPECT_EQ(at->index, 1u);
}

TEST(InsertPos, MarkBoundariesFollowTheirExpandSetting) {
  // "ab" bold (expanding): begin(1), a(3), b(4), end(2). Typing at the end is bold.
  Seq bold(ObjType::Text);
  bold.row(1, 1, Action::Mark, S::boolean(true), "bold", true);
  bold.row(2, 3, Action::Set, S("a"));
  bold.row(3, 4, Action::Set, S("b"));
  bold.row(4, 2, Action::Mark, S(), std::nullopt, true);
  auto at = bold.e.os.seek_insert_pos(bold.obj, 2, true);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->pos, 4u);  // before the end
  EXPECT_EQ(at->marks.size(), 1u);

  // "ab" with a non-expanding italic starting at b: typing at 1 goes before the begin.
  Seq italic(ObjType::Text);
  italic.row(1, 1, Action::Set, S("a"));
  italic.row(2, 2, Action::Mark, S::boolean(true), "italic", false);
  italic.row(3, 4, Action::Set, S("b"));
  italic.row(4, 3, Action::Mark, S(), std::nullopt, false);
  auto before = italic.e.os.seek_insert_pos(italic.obj, 1, true);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->pos, 2u);
  EXPECT_TRUE(before->marks.empty());
}

}  // namespace
}  // namespace plait
