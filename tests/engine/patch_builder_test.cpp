/*
 * Feeds single events to a PatchBuilder and reads back the list of patches it has built. Each test
 * makes a small nest of objects straight in an op set through the test driver and takes a builder
 * on that op set. The builder looks up the path of an event's object there, then folds the event
 * into the last patch or appends a new one, so the order of calls decides how many patches come
 * out. The last two tests show whole objects through patch_expose_object and compare the builder's
 * paths with those of iter::Parents.
 */
#include "plait/engine/patches/patch_builder.h"

#include <gtest/gtest.h>

#include "plait/engine/iter/parents.h"
#include "plait/engine/patches/expose.h"
#include "tests/engine/op_set_driver.h"

namespace plait::patches {
namespace {

using test::Driver;
using S = plait::ScalarValue;

// A document: root.text (text), root.list (list), root.m (map) holding m.inner (map).
struct Doc {
  Driver d{TextEncoding::UnicodeCodePoint};
  ObjId text, list, m, inner;
  Doc() {
    // The sole actor has index 0 and the four puts below are its ops 1 to 4; the clock in the
    // deleted map test counts on both.
    d.add_actor(ActorId(std::vector<std::uint8_t>{0xAB}));
    text = ObjId{d.put(ObjId::root(), "text", {}, ObjType::Text)};
    list = ObjId{d.put(ObjId::root(), "list", {}, ObjType::List)};
    m = ObjId{d.put(ObjId::root(), "m", {}, ObjType::Map)};
    inner = ObjId{d.put(m, "inner", {}, ObjType::Map)};
  }
  // Without a clock, paths are sought in the current state. The op set is read live: an object
  // inserted after this call is still found by path().
  PatchBuilder builder() { return PatchBuilder(d.os, std::nullopt); }
  // Counter 99 belongs to no op these tests make, so the value cannot be confused with one stored
  // in the document.
  ValueWithId val(std::int64_t n) { return {Value(S::int_(n)), d.os.id_to_exid(OpId{99, 0})}; }
};

// Each call allocates a new set, so two equal sets from here are different pointers, and splices
// that merge on them must have been compared by content.
SharedMarkSet marks(std::string name) {
  return std::make_shared<const MarkSet>(MarkSet{{std::move(name), S::boolean(true)}});
}

// std::get throws when the patch is of another kind, which fails the test as well.
std::string text_of(const Patch& p) {
  return std::get<action::SpliceText>(p.action).value.make_string();
}

TEST(PatchBuilder, PathsClimbFromTheObjectToTheRoot) {
  Doc doc;
  auto b = doc.builder();
  EXPECT_EQ(b.path(ObjId::root()), Path{});
  const auto p = b.path(doc.inner);
  ASSERT_TRUE(p);
  // Steps run from the root inwards, each naming a container and the property in it: (root, "m"),
  // then (m, "inner").
  ASSERT_EQ(p->size(), 2u);
  EXPECT_TRUE((*p)[0].first.is_root());
  EXPECT_EQ((*p)[0].second, Prop("m"));
  EXPECT_EQ((*p)[1].first, doc.d.os.id_to_exid(doc.m.id));
  EXPECT_EQ((*p)[1].second, Prop("inner"));

  // An object of a list is found by its index.
  doc.d.insert_at(doc.list, 0, S::int_(1), false);
  const ObjId nested{doc.d.insert_at(doc.list, 1, {}, false, ObjType::Map)};
  EXPECT_EQ(b.path(nested)->back().second, Prop(std::size_t{1}));

  // The root's path is empty but present, so the patch is kept. A missing path is what drops an
  // event, as the next test shows.
  b.put(ObjId::root(), Prop("k"), doc.val(1), false);
  ASSERT_EQ(b.patches().size(), 1u);
  EXPECT_TRUE(b.patches()[0].path.empty());
}

TEST(PatchBuilder, EventsOnObjectsInsideADeletedMapAreDropped) {
  Doc doc;
  doc.d.del(ObjId::root(), "m");
  auto b = doc.builder();
  // inner has no delete of its own; it is cut off because m above it is gone.
  b.put(doc.inner, Prop("x"), doc.val(1), false);
  b.delete_map(doc.m, "inner");
  EXPECT_TRUE(b.patches().empty());
  EXPECT_FALSE(b.path(doc.inner));
  // At a clock from before the delete the map is still there.
  Clock before(1);
  // Covers ops 1 to 4 of actor 0, the four objects; the delete of m was op 5.
  before.include(0, 4);
  PatchBuilder then(doc.d.os, before);
  EXPECT_TRUE(then.path(doc.inner));
}

TEST(PatchBuilder, TypingMergesIntoOneSpliceWhileMarksStayTheSame) {
  Doc doc;
  auto b = doc.builder();
  b.splice_text(doc.text, 0, "a", nullptr);
  b.splice_text(doc.text, 1, "b", nullptr);
  b.splice_text(doc.text, 2, "c", nullptr);
  ASSERT_EQ(b.patches().size(), 1u);
  EXPECT_EQ(text_of(b.patches()[0]), "abc");
  // Index 3 is just where "abc" ends, so by position this could join; the different marks alone
  // start a second patch.
  b.splice_text(doc.text, 3, "d", marks("bold"));
  b.splice_text(doc.text, 4, "e", marks("bold"));
  ASSERT_EQ(b.patches().size(), 2u);
  EXPECT_EQ(text_of(b.patches()[1]), "de");
  EXPECT_EQ(std::get<action::SpliceText>(b.patches()[1].action).marks, *marks("bold"));
  // Outside the patch's span: a new patch.
  b.splice_text(doc.text, 0, "z", marks("bold"));
  EXPECT_EQ(b.patches().size(), 3u);
}

TEST(PatchBuilder, DeletingAnEmptiedSpliceLeavesTheKeptSplicesMarks) {
  Doc doc;
  auto b = doc.builder();
  b.splice_text(doc.text, 0, "ab", marks("bold"));
  b.splice_text(doc.text, 2, "x", nullptr);
  // The range is exactly the "x", so no delete patch appears and "ab" is last again. Later text
  // must be compared with that patch's marks, not with the null marks of the removed splice.
  b.delete_seq(doc.text, 2, 1);  // empties and removes the unmarked splice
  ASSERT_EQ(b.patches().size(), 1u);
  // Unmarked text must not join the bold patch...
  b.splice_text(doc.text, 2, "y", nullptr);
  ASSERT_EQ(b.patches().size(), 2u);
  EXPECT_EQ(text_of(b.patches()[0]), "ab");
  EXPECT_FALSE(std::get<action::SpliceText>(b.patches()[1].action).marks);
  // ...while bold text after a removed splice does.
  auto b2 = doc.builder();
  b2.splice_text(doc.text, 0, "ab", marks("bold"));
  b2.splice_text(doc.text, 2, "x", nullptr);
  b2.delete_seq(doc.text, 2, 1);
  b2.splice_text(doc.text, 2, "c", marks("bold"));
  ASSERT_EQ(b2.patches().size(), 1u);
  EXPECT_EQ(text_of(b2.patches()[0]), "abc");
}

TEST(PatchBuilder, DeletesShrinkInsertsAndSplicesAndJoinAtOneIndex) {
  Doc doc;
  auto b = doc.builder();
  for (std::size_t i = 0; i < 3; ++i) b.insert(doc.list, i, doc.val(static_cast<int>(i)), i == 2);
  ASSERT_EQ(b.patches().size(), 1u);
  EXPECT_EQ(std::get<action::Insert>(b.patches()[0].action).values.size(), 3u);
  b.delete_seq(doc.list, 1, 1);
  ASSERT_EQ(b.patches().size(), 1u);
  // A reference into the patch itself, so it must not be read after the next delete, which removes
  // that patch.
  const auto& left = std::get<action::Insert>(b.patches()[0].action).values;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[1].value, doc.val(2).value);
  EXPECT_TRUE(left[1].conflict);  // each inserted value keeps its own conflict flag
  b.delete_seq(doc.list, 0, 2);
  EXPECT_TRUE(b.patches().empty());

  // No insert is left to shrink. After one delete at 4 the next element slides to 4, so the second
  // joins as length 2; the delete at 2 stands apart.
  b.delete_seq(doc.list, 4, 1);
  b.delete_seq(doc.list, 4, 1);
  b.delete_seq(doc.list, 2, 1);
  ASSERT_EQ(b.patches().size(), 2u);
  EXPECT_EQ(std::get<action::DeleteSeq>(b.patches()[0].action).length, 2u);
  EXPECT_EQ(std::get<action::DeleteSeq>(b.patches()[1].action).index, 2u);

  // A delete reaching past the insert's values is a patch of its own.
  auto b2 = doc.builder();
  b2.insert(doc.list, 0, doc.val(1), false);
  b2.delete_seq(doc.list, 0, 2);
  EXPECT_EQ(b2.patches().size(), 2u);

  auto b3 = doc.builder();
  b3.splice_text(doc.text, 0, "h\xC3\xA9llo", nullptr);
  // Counts are in code points here: two elements from index 1 are "é" and "l", leaving "hlo".
  // Counted in bytes, "hllo" would be left.
  b3.delete_seq(doc.text, 1, 2);
  ASSERT_EQ(b3.patches().size(), 1u);
  EXPECT_EQ(text_of(b3.patches()[0]), "hlo");
}

TEST(PatchBuilder, ConflictFlagsThePreviousPutOfTheSameProperty) {
  Doc doc;
  auto b = doc.builder();
  b.put(doc.m, Prop("k"), doc.val(1), false);
  b.flag_conflict(doc.m, Prop("k"));
  ASSERT_EQ(b.patches().size(), 1u);
  EXPECT_TRUE(std::get<action::PutMap>(b.patches()[0].action).conflict);
  // The last put was of "k", so there is nothing to flag and a Conflict patch of its own is added.
  b.flag_conflict(doc.m, Prop("other"));
  b.put(doc.list, Prop(std::size_t{0}), doc.val(1), false);
  b.flag_conflict(doc.list, Prop(std::size_t{0}));
  ASSERT_EQ(b.patches().size(), 3u);
  EXPECT_EQ(std::get<action::Conflict>(b.patches()[1].action).prop, Prop("other"));
  EXPECT_TRUE(std::get<action::PutSeq>(b.patches()[2].action).conflict);
}

TEST(PatchBuilder, MarksJoinAndOtherPatchesAppend) {
  Doc doc;
  auto b = doc.builder();
  b.mark(doc.text, {marks::Mark{0, 1, "bold", S::boolean(true)}});
  // Neither the name nor the range has to match: both marks land in one patch, as the calls follow
  // each other on one text.
  b.mark(doc.text, {marks::Mark{1, 2, "em", S::boolean(true)}});
  b.increment(doc.m, Prop("n"), -3);
  b.delete_map(doc.m, "n");
  ASSERT_EQ(b.patches().size(), 3u);
  EXPECT_EQ(std::get<action::Mark>(b.patches()[0].action).marks.size(), 2u);
  EXPECT_EQ(std::get<action::Increment>(b.patches()[1].action).value, -3);
  EXPECT_EQ(std::get<action::DeleteMap>(b.patches()[2].action).key, "n");
  // The same kinds of patch on another object never merge.
  b.mark(doc.m, {});
  EXPECT_EQ(b.patches().size(), 4u);
}

TEST(PatchExpose, ShowsTheWholeContentOfEachKindOfObject) {
  Doc doc;
  doc.d.put(doc.m, "k", S::int_(5));
  doc.d.insert_at(doc.list, 0, S::int_(1), false);
  doc.d.insert_at(doc.list, 1, S::int_(2), false);
  doc.d.insert_at(doc.text, 0, S::str("hi"), true);
  auto b = doc.builder();
  // The text is left out on purpose of the check: it is still shown when asked for, while showing
  // m and list takes their ids out of the set.
  std::set<ExId> to_expose = {doc.d.os.id_to_exid(doc.m.id), doc.d.os.id_to_exid(doc.list.id)};
  for (const ObjId& o : {doc.m, doc.list, doc.text})
    patch_expose_object(to_expose, doc.d.os.id_to_exid(o.id), b, doc.d.os, nullptr);
  // The map held by m is new to the reader as well: it waits to be shown whole.
  EXPECT_EQ(to_expose, std::set<ExId>{doc.d.os.id_to_exid(doc.inner.id)});
  ASSERT_EQ(b.patches().size(), 4u);  // inner, k; one insert of two; the text
  EXPECT_EQ(std::get<action::PutMap>(b.patches()[0].action).key, "inner");
  EXPECT_EQ(std::get<action::PutMap>(b.patches()[1].action).value.value, Value(S::int_(5)));
  EXPECT_EQ(std::get<action::Insert>(b.patches()[2].action).values.size(), 2u);
  EXPECT_EQ(text_of(b.patches()[3]), "hi");
  // Unknown objects add nothing.
  patch_expose_object(to_expose, ExId(77, doc.d.os.actors()[0], 0), b, doc.d.os, nullptr);
  EXPECT_EQ(b.patches().size(), 4u);
}

TEST(Parents, PathsOfVisibleAndDeletedObjects) {
  Doc doc;
  const auto visible = iter::Parents(doc.d.os, doc.inner, std::nullopt).visible_path();
  ASSERT_TRUE(visible);
  EXPECT_EQ(*visible, *doc.builder().path(doc.inner));
  doc.d.del(doc.m, "inner");
  EXPECT_FALSE(iter::Parents(doc.d.os, doc.inner, std::nullopt).visible_path());
  // Unlike visible_path(), path() still climbs through the deleted object and gives the path it
  // had before.
  const Path path = iter::Parents(doc.d.os, doc.inner, std::nullopt).path();
  EXPECT_EQ(path, *visible);
  EXPECT_TRUE(iter::Parents(doc.d.os, ObjId::root(), std::nullopt).path().empty());
}

}  // namespace
}  // namespace plait::patches
