// Where a new element goes in a list or text: among deleted elements and at mark boundaries.
#include <gtest/gtest.h>

#include <random>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"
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
    e.os.add_actor(ActorId(std::vector<std::uint8_t>{0xaa}));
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

// Without a clock an insert place is mostly read from the index columns; with one it is
// always walked. After random edits from two writers (hidden elements, values put again,
// conflicts, marks of every expand setting, wide characters) both must agree at every index
// on the row, the element and the index.
TEST(InsertPos, IndexedPlacesAgreeWithTheWalk) {
  using transaction::ExpandMark;
  std::mt19937 rng(7);
  auto pick = [&](std::uint64_t n) { return n == 0 ? 0 : static_cast<std::uint64_t>(rng() % n); };
  AutoCommit a = AutoCommit::new_with_encoding(TextEncoding::Utf16CodeUnit).with_actor(test::actor_n(1));
  const ExId text = *a.put_object(ExId(), Prop("t"), ObjType::Text);
  const ExId list = *a.put_object(ExId(), Prop("l"), ObjType::List);
  a.commit();
  AutoCommit b = a.fork().with_actor(test::actor_n(2));
  const std::vector<std::string> pieces = {"a", "bc", "\xF0\x9F\x98\x80", "xyz"};
  const ExpandMark expands[] = {ExpandMark::Before, ExpandMark::After, ExpandMark::Both, ExpandMark::None};
  for (int round = 0; round < 40; ++round) {
    for (AutoCommit* d : {&a, &b}) {
      for (int k = 0; k < 6; ++k) {
        const std::uint64_t tl = d->length(text), ll = d->length(list);
        switch (pick(6)) {
          case 0:
          case 1: ASSERT_TRUE(d->splice_text(text, pick(tl + 1), 0, pieces[pick(pieces.size())])); break;
          case 2: ASSERT_TRUE(d->splice_text(text, pick(tl + 1), static_cast<std::ptrdiff_t>(pick(3)), "")); break;
          case 3: {
            const std::uint64_t s0 = pick(tl + 1), e0 = s0 + pick(tl + 1 - s0);
            const plait::ScalarValue v = pick(3) == 0 ? plait::ScalarValue() : plait::ScalarValue::boolean(true);
            ASSERT_TRUE(d->mark(text, marks::Mark{s0, e0, pick(2) ? "bold" : "em", v}, expands[pick(4)]));
            break;
          }
          case 4: ASSERT_TRUE(d->insert(list, pick(ll + 1), plait::ScalarValue::int_(round))); break;
          default:
            if (ll > 0 && pick(2)) {
              ASSERT_TRUE(d->put(list, Prop(std::size_t(pick(ll))), plait::ScalarValue::int_(-round)));
            } else if (ll > 0) {
              ASSERT_TRUE(d->delete_(list, Prop(std::size_t(pick(ll)))));
            }
        }
      }
      d->commit();
    }
    if (round % 4 == 3) {
      ASSERT_TRUE(a.merge(b));
      ASSERT_TRUE(b.merge(a));
    }
    const Plait& doc = a.document();
    const Clock now = doc.clock_at(doc.get_heads());
    for (auto [id, is_text] : {std::pair{text, true}, std::pair{list, false}}) {
      const ObjId obj = doc.exid_to_obj(id)->id;
      const OpSet& os = doc.op_set();
      const std::uint64_t n = a.length(id);
      for (std::uint64_t i = 0; i <= n; ++i) {
        auto fast = os.seek_insert_pos(obj, i, is_text);
        auto walked = os.seek_insert_pos(obj, i, is_text, &now);
        ASSERT_EQ(fast.has_value(), walked.has_value()) << "round " << round << " index " << i;
        if (!fast) continue;
        EXPECT_EQ(fast->pos, walked->pos) << "round " << round << " index " << i;
        EXPECT_EQ(fast->key, walked->key) << "round " << round << " index " << i;
        EXPECT_EQ(fast->index, walked->index) << "round " << round << " index " << i;
      }
    }
  }
}

}  // namespace
}  // namespace plait
