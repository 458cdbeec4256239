// Patches and marks compare field by field; a splice's marks compare as a map.
#include <gtest/gtest.h>

#include <unordered_set>

#include "plait/expand_mark.h"
#include "plait/mark.h"
#include "plait/patch.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;

Value scalar(std::int64_t n) { return Value::Scalar(ScalarValue::Int(n)); }

TEST(PatchAction, SpliceMarksCompareAsAMap) {
  // The two maps get the same two entries in opposite orders, so equality that depended on
  // insertion order would fail here.
  PatchAction::MarksMap ab, ba;
  ab.emplace("bold", Value::Scalar(ScalarValue::Boolean(true)));
  ab.emplace("link", Value::Scalar(ScalarValue::String("x")));
  ba.emplace("link", Value::Scalar(ScalarValue::String("x")));
  ba.emplace("bold", Value::Scalar(ScalarValue::Boolean(true)));
  EXPECT_EQ(PatchAction(PatchAction::SpliceText{ObjId::ROOT(), 0, "hi", ab}),
            PatchAction(PatchAction::SpliceText{ObjId::ROOT(), 0, "hi", ba}));
  // emplace would leave the existing true in place and the maps would stay equal; insert_or_assign
  // overwrites it, so one value under a shared key now differs.
  ba.insert_or_assign("bold", Value::Scalar(ScalarValue::Boolean(false)));
  EXPECT_NE(PatchAction(PatchAction::SpliceText{ObjId::ROOT(), 0, "hi", ab}),
            PatchAction(PatchAction::SpliceText{ObjId::ROOT(), 0, "hi", ba}));
}

TEST(PatchAction, CasesAndOrderedPayloads) {
  // The id is just something to compare. No document is opened in this test, so it need not name
  // an existing list.
  const ObjId list(B{0x10, 0x01, 0xAB, 0x00, 0x01});
  // Unlike a splice's marks, inserted values are a sequence: 1, 2 and 2, 1 are different patches.
  EXPECT_NE(PatchAction(PatchAction::Insert{list, 0, {scalar(1), scalar(2)}}),
            PatchAction(PatchAction::Insert{list, 0, {scalar(2), scalar(1)}}));
  EXPECT_EQ(PatchAction(DeleteSeq(list, 1, 2)), PatchAction(DeleteSeq(list, 1, 2)));
  EXPECT_NE(PatchAction(DeleteSeq(list, 1, 2)), PatchAction(DeleteSeq(list, 1, 3)));
  // Same payload, different case.
  EXPECT_NE(PatchAction(PatchAction::Conflict{list, Prop::Index(0)}),
            PatchAction(PatchAction::Put{list, Prop::Index(0), Value::Scalar(ScalarValue::Null())}));
  const PatchAction inc(PatchAction::Increment{ObjId::ROOT(), Prop::Key("n"), 5});
  // as answers a pointer to the payload if the action holds that case and null otherwise. The
  // assertion stops the test before the next line dereferences it.
  ASSERT_NE(inc.as<PatchAction::Increment>(), nullptr);
  EXPECT_EQ(inc.as<PatchAction::Increment>()->amount, 5);
  EXPECT_EQ(inc.as<PatchAction::Put>(), nullptr);
}

TEST(Patch, PathsCompareElementByElement) {
  const PatchAction del(PatchAction::DeleteMap{ObjId::ROOT(), "k"});
  const Patch empty{del, {}};
  // Shares its action with empty and differs in the path alone. The last check of the test turns
  // this round, with equal paths and different actions.
  const Patch rooted{del, {PathElement(ObjId::ROOT(), Prop::Key("a"))}};
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(empty, (Patch{del, {}}));
  EXPECT_NE(empty, rooted);
  EXPECT_EQ(rooted, (Patch{del, {PathElement(ObjId::ROOT(), Prop::Key("a"))}}));
  EXPECT_NE(empty, (Patch{PatchAction(PatchAction::DeleteMap{ObjId::ROOT(), "j"}), {}}));
}

// A path built step by step reads every step at every depth as the list it stands for, and
// compares with other paths by content, shared steps or not.
TEST(Patch, SharedPathsReadAndCompareAsTheirSteps) {
  std::vector<PathElement> steps;
  PatchPath path;
  // Starts with the empty path, so prefixes[n] holds the first n steps and the list ends with 301
  // paths.
  std::vector<PatchPath> prefixes{path};
  for (std::uint64_t i = 0; i < 300; ++i) {
    // Even steps are keys and odd ones indexes (k0, 1, k2, 3), so reading a neighbour's step by
    // mistake shows up.
    PathElement step(ObjId::ROOT(), i % 2 ? Prop::Index(i) : Prop::Key("k" + std::to_string(i)));
    steps.push_back(step);
    path = path.child(step);
    prefixes.push_back(path);
  }
  // The prefixes are read after the whole chain is built, so this also shows that extending a path
  // leaves the shorter ones it grew from unchanged.
  for (std::size_t n = 0; n < prefixes.size(); ++n) {
    const PatchPath& p = prefixes[n];
    ASSERT_EQ(p.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], steps[i]) << n << " " << i;
    ASSERT_EQ(p, std::vector<PathElement>(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(n)));
    ASSERT_EQ(p.toVector(), std::vector<PathElement>(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  // Built from the list in one go rather than by child calls, yet it has to compare equal.
  EXPECT_EQ(path, PatchPath(steps));
  EXPECT_EQ(std::vector<PathElement>(path.begin(), path.end()), steps);
  EXPECT_NE(prefixes[5], prefixes[6]);
  // Both have six steps and share the first five. They differ in the last, Index(5) against the
  // key "other", so neither the length nor the common start may decide.
  EXPECT_NE(prefixes[6], prefixes[5].child(PathElement(ObjId::ROOT(), Prop::Key("other"))));
  // A chain far longer than the stack is deep goes without recursing.
  PatchPath deep;
  // Each round replaces the previous handle, and the finished chain is released when deep leaves
  // scope, so releasing a million steps must not recurse either.
  for (int i = 0; i < 1'000'000; ++i) deep = deep.child(steps[0]);
  EXPECT_EQ(deep.size(), 1'000'000u);
  EXPECT_EQ(deep[123'456], steps[0]);
}

TEST(Mark, EqualityAndHashIncludeTheValuesType) {
  // The same number 1 in two integer types: the marks differ although their ranges, names and
  // numbers agree.
  const Mark i(0, 3, "bold", ScalarValue::Int(1));
  const Mark u(0, 3, "bold", ScalarValue::Uint(1));
  EXPECT_NE(i, u);
  EXPECT_EQ(i, Mark(0, 3, "bold", ScalarValue::Int(1)));
  EXPECT_NE(i, Mark(0, 4, "bold", ScalarValue::Int(1)));
  // Names compare as texts do at the interface.
  const Mark composed(0, 1, "caf\u00e9", ScalarValue::Null());
  // The letter e followed by a combining acute accent, canonically equivalent to the single
  // character above but different in bytes.
  const Mark decomposed(0, 1, "cafe\u0301", ScalarValue::Null());
  EXPECT_EQ(composed, decomposed);
  // Five marks leave three: the repeated Int mark merges with i, u stays apart, and the two
  // spellings merge, which needs matching hashes as well as equality.
  std::unordered_set<Mark> set{i, u, Mark(0, 3, "bold", ScalarValue::Int(1)), composed, decomposed};
  EXPECT_EQ(set.size(), 3u);
  const PatchAction marks(PatchAction::Marks{ObjId::ROOT(), {i, u}});
  // The marks of a Marks action are an ordered list, so swapping them makes a different action.
  EXPECT_NE(marks, PatchAction(PatchAction::Marks{ObjId::ROOT(), {u, i}}));
  EXPECT_EQ((std::unordered_set<ExpandMark>{ExpandMark::before, ExpandMark::after,
                                             ExpandMark::both, ExpandMark::none, ExpandMark::both}
                 .size()),
            4u);
}

}  // namespace
}  // namespace inkslate::plait
