// SpansDiff stepped directly: runs and blocks between two views of a text, with their state,
// the marks each side carries, and where they stand after.
#include "plait/engine/iter/spans_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using iter::MarkDiff;
using S = ScalarValue;
using transaction::ExpandMark;
const ExId kRoot;

// An absent set and an empty one both print as nothing.
std::string marks_of(const patches::SharedMarkSet& set) {
  std::string s;
  if (set)
    for (const auto& [name, v] : *set) s += name + "=" + v.to_string() + ";";
  return s;
}

// "=abc@0 v3 bold=true;|bold=true;", "+", "-" for the states, "block@n" (with "^" when the block
// existed before) for blocks.
std::vector<std::string> steps(iter::SpansDiff walk) {
  std::vector<std::string> out;
  // The walk is taken by value and drained here, so each call needs a fresh one.
  while (auto item = walk.next()) {
    if (const auto* run = std::get_if<iter::TextSpan>(&*item)) {
      const char state = run->state == iter::SpanState::Same ? '=' : run->state == iter::SpanState::Added ? '+' : '-';
      std::string s = state + run->text + "@" + std::to_string(run->index);
      // In the expected strings v0 has no marks, v1 has marks after only, v2 has marks before only
      // and v3 has both. The texts before and after the bar are the two sides.
      s += " v" + std::to_string(static_cast<int>(run->marks.variant()));
      if (run->marks.variant() != MarkDiff::Variant::None)
        s += " " + marks_of(run->marks.before()) + "|" + marks_of(run->marks.after());
      out.push_back(s);
    } else {
      const auto& b = std::get<iter::BlockSpan>(*item);
      const char state = b.state == iter::SpanState::Same ? '=' : b.state == iter::SpanState::Added ? '+' : '-';
      out.push_back(std::string(1, state) + "block@" + std::to_string(b.index) + (b.expose ? "^" : ""));
    }
  }
  // A finished walk must stay finished when asked again.
  EXPECT_FALSE(walk.next());
  return out;
}

// A text written in two steps: the walk compares the heads between them with the end.
struct TwoViews {
  // The document is set up first, since the constructor body creates the text inside it.
  AutoCommit doc;
  ExId text;
  std::vector<ChangeHash> before;

  explicit TwoViews(TextEncoding enc = TextEncoding::UnicodeCodePoint) : doc(AutoCommit::new_with_encoding(enc)) {
    text = *doc.put_object(kRoot, "t", ObjType::Text);
  }
  // Call this between the two writing steps; walk() takes the heads at the time of its own call as
  // the other side.
  void mark_before() { before = doc.get_heads(); }
  std::vector<std::string> walk() {
    const auto after = doc.get_heads();
    const Plait& d = doc.document();
    // The walk reads one op set holding both views. The two clocks, not two documents, decide
    // which elements count as before and which as after.
    const auto& ops = d.op_set();
    return steps(iter::SpansDiff(ops, ops.scope_to_obj(d.exid_to_obj(text)->id),
                                 iter::ViewClocks::diff(*doc.get_scope(before), *doc.get_scope(after))));
  }
};

TEST(SpansDiff, RunsBetweenTwoViewsStandWhereTheyAreAfter) {
  {
    SCOPED_TRACE("all unchanged, unmarked: one run");
    TwoViews v;
    ASSERT_TRUE(v.doc.splice_text(v.text, 0, 0, "hello"));
    v.mark_before();
    EXPECT_EQ(v.walk(), (std::vector<std::string>{"=hello@0 v0"}));
  }
  {
    SCOPED_TRACE("two letters added between unchanged text");
    TwoViews v;
    ASSERT_TRUE(v.doc.splice_text(v.text, 0, 0, "abcd"));
    v.mark_before();
    ASSERT_TRUE(v.doc.splice_text(v.text, 2, 0, "XY"));
    // The added pair pushes the unchanged tail from 2 to 4, because an index counts the elements
    // standing in the later view.
    EXPECT_EQ(v.walk(), (std::vector<std::string>{"=ab@0 v0", "+XY@2 v0", "=cd@4 v0"}));
  }
  {
    SCOPED_TRACE("a removed run takes no place after");
    TwoViews v;
    ASSERT_TRUE(v.doc.splice_text(v.text, 0, 0, "abXYcd"));
    v.mark_before();
    ASSERT_TRUE(v.doc.splice_text(v.text, 2, 2, ""));
    // The removed run is reported at 2, the place it would have had, and the tail is at 2 as well.
    EXPECT_EQ(v.walk(), (std::vector<std::string>{"=ab@0 v0", "-XY@2 v0", "=cd@2 v0"}));
  }
}

TEST(SpansDiff, EachSideCarriesOnlyTheMarksItHas) {
  {
    // Added and removed elements where marks are in force on both sides: a run each, the added
    // ones with the marks after only, the removed ones with none.
    TwoViews v;
    ASSERT_TRUE(v.doc.splice_text(v.text, 0, 0, "abPQcd"));
    ASSERT_TRUE(v.doc.mark(v.text, {0, 6, "bold", S::boolean(true)}, ExpandMark::None));
    v.mark_before();
    // The splice lands inside the marked range 0 to 6, so the new letters are bold even though the
    // mark itself does not expand.
    ASSERT_TRUE(v.doc.splice_text(v.text, 2, 2, "XY"));
    // Additions come before the removals at the same spot: X at 2 and Y at 3 move the position to
    // 4, where P, Q and then the unchanged tail are all reported.
    EXPECT_EQ(v.walk(), (std::vector<std::string>{"=ab@0 v3 bold=true;|bold=true;", "+X@2 v1 |bold=true;",
                                                  "+Y@3 v1 |bold=true;", "-P@4 v0", "-Q@4 v0",
                                                  "=cd@4 v3 bold=true;|bold=true;"}));
  }
  {
    // Marks that left one stretch and came to the next, with the same name and value, are
    // different news for each: two runs, not one.
    TwoViews v;
    ASSERT_TRUE(v.doc.splice_text(v.text, 0, 0, "ab"));
    ASSERT_TRUE(v.doc.mark(v.text, {0, 1, "bold", S::boolean(true)}, ExpandMark::None));
    v.mark_before();
    // A null value lifts the mark from this range.
    ASSERT_TRUE(v.doc.mark(v.text, {0, 1, "bold", S()}, ExpandMark::None));
    ASSERT_TRUE(v.doc.mark(v.text, {1, 2, "bold", S::boolean(true)}, ExpandMark::None));
    EXPECT_EQ(v.walk(), (std::vector<std::string>{"=a@0 v2 bold=true;|", "=b@1 v1 |bold=true;"}));
    // So the patches lift the mark from the first letter and set it on the second.
    const auto patches = v.doc.diff(v.before, v.doc.get_heads());
    ASSERT_EQ(patches.size(), 1u);
    const auto* mark = std::get_if<patches::action::Mark>(&patches[0].action);
    ASSERT_NE(mark, nullptr) << patches::debug(patches[0]);
    // Both changes arrive in one patch as two entries, and the null value is the one that clears.
    EXPECT_EQ(mark->marks, (std::vector<marks::Mark>{{0, 1, "bold", S()}, {1, 2, "bold", S::boolean(true)}}))
        << patches::debug(patches[0]);
  }
}

TEST(SpansDiff, BlocksAdvanceByTheirWidthInEachEncoding) {
  const struct {
    TextEncoding enc;
    std::uint64_t block;  // U+FFFC's width
  } cases[] = {{TextEncoding::UnicodeCodePoint, 1}, {TextEncoding::Utf8CodeUnit, 3}, {TextEncoding::Utf16CodeUnit, 1},
               {TextEncoding::GraphemeCluster, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.enc));
    // Two letters stand before the block, so in UTF-8 the next letter is at 2 + 3 = 5, and in the
    // other encodings at 2 + 1 = 3.
    const std::string after_block = std::to_string(2 + c.block);
    TwoViews kept(c.enc);
    ASSERT_TRUE(kept.doc.splice_text(kept.text, 0, 0, "abc"));
    ASSERT_TRUE(kept.doc.split_block(kept.text, 2));
    kept.mark_before();
    // An unchanged block is still reported, and it splits the text into two runs even though
    // nothing differs around it.
    EXPECT_EQ(kept.walk(), (std::vector<std::string>{"=ab@0 v0", "=block@2^", "=c@" + after_block + " v0"}));

    TwoViews added(c.enc);
    ASSERT_TRUE(added.doc.splice_text(added.text, 0, 0, "abc"));
    added.mark_before();
    ASSERT_TRUE(added.doc.split_block(added.text, 2));
    // The same place as the kept block, but without the caret, since the earlier view had no block
    // there.
    EXPECT_EQ(added.walk(), (std::vector<std::string>{"=ab@0 v0", "+block@2", "=c@" + after_block + " v0"}));

    TwoViews removed(c.enc);
    ASSERT_TRUE(removed.doc.splice_text(removed.text, 0, 0, "abc"));
    ASSERT_TRUE(removed.doc.split_block(removed.text, 2));
    removed.mark_before();
    ASSERT_TRUE(removed.doc.join_block(removed.text, 2));
    // A removed block adds no width, so the last letter is at 2 in each encoding, not at
    // after_block.
    EXPECT_EQ(removed.walk(), (std::vector<std::string>{"=ab@0 v0", "-block@2^", "=c@2 v0"}));
  }
}

TEST(SpansDiff, ANumberIsTheObjectCharacterAndAnEmptyElementNoRun) {
  test::Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  d.insert_at(text, 0, S::str("a"), true);
  d.insert_at(text, 1, S::int_(7), true);
  d.insert_at(text, 2, S::str("b"), true);
  const auto one_view = [&] {
    // With the current clock alone there is no earlier view to compare with, so whatever is
    // visible comes out as added.
    return steps(iter::SpansDiff(d.os, d.os.scope_to_obj(text), iter::ViewClocks::current(std::nullopt)));
  };
  // The number reads as U+FFFC and joins its neighbours in a single run. The literal is split
  // before the b because a hex escape would otherwise take that letter in as another digit.
  EXPECT_EQ(one_view(), (std::vector<std::string>{"+a\xEF\xBF\xBC" "b@0 v0"}));

  test::Driver e(TextEncoding::UnicodeCodePoint);
  e.add_actor(ActorId(std::vector<std::uint8_t>{1}));
  const ObjId empty{e.put(ObjId::root(), "t", {}, ObjType::Text)};
  e.insert_at(empty, 0, S::str(""), true);
  // An element of empty text has nothing to show, so the walk ends without a single item.
  EXPECT_EQ(steps(iter::SpansDiff(e.os, e.os.scope_to_obj(empty), iter::ViewClocks::current(std::nullopt))),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace plait
