// Patches across the bridge: every engine action with its interface form, conflicts that follow
// their put or insert, paths, and the operations that answer patches.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "plait/bridge/doc.h"

namespace inkslate::plait::bridge {
namespace {

using B = std::vector<std::uint8_t>;
using PA = PatchAction;

// difference takes Heads, while heads() returns a vector.
Heads asSet(const std::vector<ChangeHash>& hs) { return Heads(hs.begin(), hs.end()); }

// Writes a patch as its path, one slash after each step, followed by the action, such as "list/Put
// 0=ScalarValue<Int(2)>". Object ids are left out, and marks appear only as a count, so tests that
// depend on either look at the action itself.
std::string show(const Patch& p) {
  std::string s;
  for (const auto& e : p.path) s += (e.prop.isKey() ? e.prop.key() : std::to_string(e.prop.index())) + "/";
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        // The chain has no final else: an action type that is not listed adds nothing, and the
        // string ends after the path. A new action needs a branch here before tests can tell it
        // apart.
        if constexpr (std::is_same_v<A, PA::Put>)
          s += "Put " + (a.prop.isKey() ? a.prop.key() : std::to_string(a.prop.index())) + "=" +
               a.value.debugDescription();
        else if constexpr (std::is_same_v<A, PA::Insert>)
          s += "Insert " + std::to_string(a.index) + " x" + std::to_string(a.values.size());
        else if constexpr (std::is_same_v<A, PA::SpliceText>)
          s += "SpliceText " + std::to_string(a.index) + " " + a.value + " marks" + std::to_string(a.marks.size());
        else if constexpr (std::is_same_v<A, PA::Increment>)
          s += "Increment " + std::to_string(a.amount);
        else if constexpr (std::is_same_v<A, PA::DeleteMap>)
          s += "DeleteMap " + a.key;
        else if constexpr (std::is_same_v<A, DeleteSeq>)
          s += "DeleteSeq " + std::to_string(a.index) + "+" + std::to_string(a.length);
        else if constexpr (std::is_same_v<A, PA::Marks>)
          s += "Marks x" + std::to_string(a.marks.size());
        else if constexpr (std::is_same_v<A, PA::Conflict>)
          s += "Conflict " + (a.prop.isKey() ? a.prop.key() : std::to_string(a.prop.index()));
      },
      p.action.value());
  return s;
}

// Keeps the order of the patches, so comparing the result also checks that a conflict comes after
// its put or insert.
std::vector<std::string> shown(const std::vector<Patch>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(show(p));
  return out;
}

// A shared start: a list with one element, a text with a mark over "el", a counter.
struct Start {
  // Members are initialised in the order they are declared, so doc has to stay above the two ids
  // that are created from it.
  std::shared_ptr<Doc> doc = Doc::new_();
  ObjId list = *doc->put_object_in_map(ObjId::ROOT(), "list", ObjType::List);
  ObjId text = *doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  // EXPECT is used because the fatal ASSERT macros return from the function and cannot be used in
  // a constructor.
  Start() {
    EXPECT_TRUE(doc->insert_in_list(list, 0, ScalarValue::Int(0)));
    EXPECT_TRUE(doc->splice_text(text, 0, 0, "hello"));
    EXPECT_TRUE(doc->mark(text, 1, 3, ExpandMark::both, "bold", ScalarValue::Boolean(true)));
    EXPECT_TRUE(doc->put_in_map(ObjId::ROOT(), "n", ScalarValue::Counter(1)));
    // Commits the start, so that changes made later by a test are separate from it.
    doc->heads();
  }
};

// All 16 bytes are the same, so the first byte already decides which of two such actors is
// greater.
ActorId actorOf(std::uint8_t b) {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(b);
  return ActorId(bytes);
}

TEST(BridgePatch, MergedConflictsFollowTheirPut) {
  // At equal counters the greater actor wins: b's values win in a, a's stay in b.
  Start s;
  auto a = s.doc;
  // Both actors are set before the competing puts, because those puts are decided by actor: 0x01
  // loses to 0xFF.
  a->set_actor(actorOf(0x01));
  auto b = a->fork();
  b->set_actor(actorOf(0xFF));
  ASSERT_TRUE(a->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(1)));
  ASSERT_TRUE(b->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(2)));
  ASSERT_TRUE(a->put_in_list(s.list, 0, ScalarValue::Int(1)));
  ASSERT_TRUE(b->put_in_list(s.list, 0, ScalarValue::Int(2)));
  // Both forks are taken before any merge, so each direction starts from a document that has seen
  // only its own puts.
  auto bIntoA = a->fork();
  auto aIntoB = b->fork();
  auto patches = bIntoA->merge_with_patches(*b);
  ASSERT_TRUE(patches);
  EXPECT_EQ(shown(*patches), (std::vector<std::string>{"Put k=ScalarValue<Int(2)>", "Conflict k",
                                                       "list/Put 0=ScalarValue<Int(2)>", "list/Conflict 0"}));
  // Ids carry the actor's place in the document's own actor table, so they are the merged
  // document's ids.
  const ObjId list = (*bIntoA->get_in_map(ObjId::ROOT(), "list"))->objId();
  // Entry 2 is the put into the list and entry 3 its conflict, in the order compared above.
  const auto* put = (*patches)[2].action.as<PA::Put>();
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->obj, list);
  EXPECT_EQ(put->prop, Prop::Index(0));
  const auto* conflict = (*patches)[3].action.as<PA::Conflict>();
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->obj, list);
  EXPECT_EQ((*patches)[3].path, (std::vector<PathElement>{{ObjId::ROOT(), Prop::Key("list")}}));
  // A change directly in the root has an empty path. The list's own patches have one step, the key
  // "list".
  EXPECT_TRUE((*patches)[0].path.empty());
  // Where the visible value stays, only the conflict is news.
  auto kept = aIntoB->merge_with_patches(*a);
  ASSERT_TRUE(kept);
  EXPECT_EQ(shown(*kept), (std::vector<std::string>{"Conflict k", "list/Conflict 0"}));
}

// x is forked before the element exists, so the element and its two competing values reach it in
// one merge. The visible value comes with the insert, without a separate put, and the conflict
// follows at the same index.
TEST(BridgePatch, AnInsertedElementWithConflictingValuesIsFollowedByAConflict) {
  Start s;
  auto x = s.doc->fork();
  auto c = s.doc;
  ASSERT_TRUE(c->insert_in_list(s.list, 1, ScalarValue::Int(7)));
  c->heads();
  // d and e both start from the element with value 7, and neither sees the other's put. After d
  // merges e, the element holds 8 and 9 as a conflict.
  auto d = c->fork();
  auto e = c->fork();
  ASSERT_TRUE(d->put_in_list(s.list, 1, ScalarValue::Int(8)));
  ASSERT_TRUE(e->put_in_list(s.list, 1, ScalarValue::Int(9)));
  ASSERT_TRUE(d->merge(*e));
  auto patches = x->merge_with_patches(*d);
  ASSERT_TRUE(patches);
  EXPECT_EQ(shown(*patches), (std::vector<std::string>{"list/Insert 1 x1", "list/Conflict 1"}));
}

TEST(BridgePatch, EveryOtherActionArrivesInItsInterfaceForm) {
  Start s;
  auto a = s.doc;
  auto b = a->fork();
  // The key has to exist in both documents before b deletes it. Otherwise the merge into a would
  // have no deletion to report.
  ASSERT_TRUE(a->put_in_map(ObjId::ROOT(), "gone", ScalarValue::Int(1)));
  a->heads();
  ASSERT_TRUE(b->merge(*a));
  // The mark covers "el" at 1 to 3, so text inserted at 2 falls inside it and takes on the bold.
  // This is where "marks1" in the expected splice comes from.
  ASSERT_TRUE(b->splice_text(s.text, 2, 0, "XY"));
  ASSERT_TRUE(b->increment_in_map(ObjId::ROOT(), "n", 5));
  ASSERT_TRUE(b->delete_in_map(ObjId::ROOT(), "gone"));
  ASSERT_TRUE(b->splice(s.list, 1, 0, {ScalarValue::Int(1), ScalarValue::Int(2)}));
  ASSERT_TRUE(b->delete_in_list(s.list, 0));
  ASSERT_TRUE(b->splice_text(s.text, 0, 1, ""));
  ASSERT_TRUE(b->mark(s.text, 0, 1, ExpandMark::none, "em", ScalarValue::Null()));
  auto patches = a->merge_with_patches(*b);
  ASSERT_TRUE(patches);
  // Patches give the net result and not b's edits in sequence: the root comes first, then the
  // list, then the text. Each index counts on what the earlier patches left. The list [0] loses
  // its element, so the two new ones go in at 0. "hello" loses its "h", and "XY" goes into "ello"
  // at 1.
  EXPECT_EQ(shown(*patches),
            (std::vector<std::string>{"DeleteMap gone", "Increment 5", "list/DeleteSeq 0+1", "list/Insert 0 x2",
                                      "text/DeleteSeq 0+1", "text/Marks x1", "text/SpliceText 1 XY marks1"}))
      << testing::PrintToString(shown(*patches));
  for (const auto& p : *patches) {
    if (const auto* splice = p.action.as<PA::SpliceText>()) {
      EXPECT_EQ(splice->obj, (*a->get_in_map(ObjId::ROOT(), "text"))->objId());
      EXPECT_EQ(splice->marks, (PA::MarksMap{{"bold", Value::Scalar(ScalarValue::Boolean(true))}}));
    }
  }
  // Whatever the patches say, the merge itself must leave both texts the same.
  EXPECT_EQ(a->text(s.text), b->text(s.text));
}

// A put past the first element of a list arrives as Put at its own index, merged or as a
// difference between heads.
TEST(BridgePatch, AListPutPastTheFirstIndexKeepsItsIndex) {
  // The list becomes [0, 1, 2, 3], so indexes 1 and 3 are existing elements to overwrite.
  Start s;
  ASSERT_TRUE(s.doc->splice(s.list, 1, 0, {ScalarValue::Int(1), ScalarValue::Int(2), ScalarValue::Int(3)}));
  const auto before = asSet(s.doc->heads());
  auto peer = s.doc->fork();
  // Index 3 is written before index 1, while the patches are expected in index order.
  ASSERT_TRUE(peer->put_in_list(s.list, 3, ScalarValue::Int(9)));
  ASSERT_TRUE(peer->put_in_list(s.list, 1, ScalarValue::Int(8)));
  const std::vector<std::string> want{"list/Put 1=ScalarValue<Int(8)>", "list/Put 3=ScalarValue<Int(9)>"};
  auto merged = s.doc->merge_with_patches(*peer);
  ASSERT_TRUE(merged);
  ASSERT_EQ(shown(*merged), want);
  const auto* put = (*merged)[1].action.as<PA::Put>();
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->prop, Prop::Index(3));
  // The merge has moved the heads, so comparing them with the older ones has to give the same
  // patches as the merge did.
  EXPECT_EQ(shown(s.doc->difference(before, asSet(s.doc->heads()))), want);
}

TEST(BridgePatch, DifferenceBetweenHeads) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "plain"));
  const auto before = asSet(doc->heads());
  ASSERT_TRUE(doc->mark(text, 0, 5, ExpandMark::after, "link", ScalarValue::String("u")));
  const auto after = asSet(doc->heads());
  auto patches = doc->difference(before, after);
  // Marking changes no characters, so the difference is a single Marks patch over all 5 units of
  // "plain", with no text splice beside it.
  ASSERT_EQ(patches.size(), 1u);
  const auto* marks = patches[0].action.as<PA::Marks>();
  ASSERT_NE(marks, nullptr);
  EXPECT_EQ(marks->marks, (std::vector<Mark>{Mark(0, 5, "link", ScalarValue::String("u"))}));
  // Equal heads on both sides give no patches.
  EXPECT_TRUE(doc->difference(after, after).empty());
  // From nothing: the text arrives without marks.
  auto all = doc->difference(before, {});
  EXPECT_FALSE(all.empty());
}

TEST(BridgePatch, ApplyingChangesAnswersTheirPatchesOrTheError) {
  Start s;
  auto copy = Doc::new_();
  // The bytes of a whole saved document are accepted here as well as encoded changes.
  auto patches = copy->apply_encoded_changes_with_patches(s.doc->save());
  ASSERT_TRUE(patches);
  EXPECT_FALSE(patches->empty());
  // Changes the copy already has are not an error. They change nothing and so give no patches.
  auto again = copy->apply_encoded_changes_with_patches(s.doc->save());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  auto bad = copy->apply_encoded_changes_with_patches(B{0x85, 0x6f, 0x4a, 0x83, 0, 0, 0, 0, 1, 9});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Internal error: "));
  // A merge that brings nothing answers no patches.
  auto none = copy->merge_with_patches(*s.doc);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace inkslate::plait::bridge
