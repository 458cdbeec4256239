// The bridge document's other operations: conflicts, reads at heads, paths, cursors, marks at a
// position in each text encoding, block markers, actors, commits with a message and time, and
// the history.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/bridge/doc.h"

namespace inkslate::plait::bridge {
namespace {

using B = std::vector<std::uint8_t>;

// The reads at heads take Heads, while heads() returns a vector.
Heads asSet(const std::vector<ChangeHash>& hs) { return Heads(hs.begin(), hs.end()); }
// Reads return Value, so expected scalars are wrapped before they are compared.
Value scalar(ScalarValue s) { return Value::Scalar(std::move(s)); }

// Neither document has seen the other's put, so after the merge both values stand side by side
// under "k". Only their number is checked, because which one wins depends on the actors, and those
// are not fixed here.
TEST(BridgeOperations, ConcurrentPutsShowAsConflictingValues) {
  auto a = Doc::new_();
  auto b = Doc::new_();
  ASSERT_TRUE(a->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(1)));
  ASSERT_TRUE(b->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(2)));
  // Taken before the merge, so reads at these heads see only a's own value.
  const auto before = asSet(a->heads());
  ASSERT_TRUE(a->merge(*b));
  auto all = a->get_all_in_map(ObjId::ROOT(), "k");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  EXPECT_EQ(a->get_all_at_in_map(ObjId::ROOT(), "k", before), (std::vector<Value>{scalar(ScalarValue::Int(1))}));
  EXPECT_EQ(a->get_at_in_map(ObjId::ROOT(), "k", before), scalar(ScalarValue::Int(1)));
  // A put made after the merge has seen both values and replaces both, which ends the conflict.
  ASSERT_TRUE(a->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(3)));
  EXPECT_EQ(a->get_all_in_map(ObjId::ROOT(), "k"), (std::vector<Value>{scalar(ScalarValue::Int(3))}));
}

TEST(BridgeOperations, ReadsAtHeadsSeeTheOlderState) {
  auto doc = Doc::new_();
  auto list = *doc->put_object_in_map(ObjId::ROOT(), "list", ObjType::List);
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "text", ObjType::Text);
  ASSERT_TRUE(doc->splice(list, 0, 0, {ScalarValue::Int(1), ScalarValue::Int(2)}));
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "old"));
  // Commits the older state under heads of its own. The edits that follow must not show in any
  // read at these heads.
  const auto old = asSet(doc->heads());
  ASSERT_TRUE(doc->put_in_list(list, 0, ScalarValue::Int(9)));
  ASSERT_TRUE(doc->update_text(text, "newer"));
  // Even a null value makes the key exist: "later" is listed in the current keys and missing from
  // the older ones.
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "later", ScalarValue::Null()));

  EXPECT_EQ(doc->text_at(text, old), "old");
  EXPECT_EQ(doc->length_at(text, old), 3u);
  EXPECT_EQ(doc->get_at_in_list(list, 0, old), scalar(ScalarValue::Int(1)));
  EXPECT_EQ(doc->get_all_at_in_list(list, 1, old), (std::vector<Value>{scalar(ScalarValue::Int(2))}));
  EXPECT_EQ(doc->values_at(list, old),
            (std::vector<Value>{scalar(ScalarValue::Int(1)), scalar(ScalarValue::Int(2))}));
  EXPECT_EQ(doc->map_keys_at(ObjId::ROOT(), old), (std::vector<std::string>{"list", "text"}));
  auto entries = doc->map_entries_at(ObjId::ROOT(), old);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 2u);
  EXPECT_EQ(doc->map_keys(ObjId::ROOT()), (std::vector<std::string>{"later", "list", "text"}));
  // The kind check looks at the current document, also for reads at heads.
  EXPECT_EQ(doc->text_at(list, old).error(), DocError::wrongObjectType());
}

// Each path element pairs a containing object with the key or index that leads on from it. The
// object asked about is not an element itself, so the root's path is empty.
TEST(BridgeOperations, PathsRunFromTheRoot) {
  auto doc = Doc::new_();
  EXPECT_EQ(doc->path(ObjId::ROOT()), std::vector<PathElement>{});
  auto list = *doc->put_object_in_map(ObjId::ROOT(), "list", ObjType::List);
  // A filler at index 0 puts the map at index 1, so that the path shows a real index and not a
  // default zero.
  ASSERT_TRUE(doc->insert_in_list(list, 0, ScalarValue::Int(0)));
  auto map = *doc->insert_object_in_list(list, 1, ObjType::Map);
  auto text = *doc->put_object_in_map(map, "body", ObjType::Text);
  EXPECT_EQ(doc->path(text), (std::vector<PathElement>{{ObjId::ROOT(), Prop::Key("list")},
                                                       {list, Prop::Index(1)},
                                                       {map, Prop::Key("body")}}));
}

TEST(BridgeOperations, CursorsFollowEditsAndStopAtTheEnd) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "abc"));
  const auto short_ = asSet(doc->heads());
  // The cursor is tied to the "b", not to the number 1.
  auto atB = doc->cursor(text, 1);
  ASSERT_TRUE(atB);
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "xx"));
  // With "xx" in front the text is "xxabc" and the "b" is at 3. At the older heads the same cursor
  // still gives 1.
  EXPECT_EQ(doc->cursor_position(text, *atB), 3u);
  EXPECT_EQ(doc->cursor_position_at(text, *atB, short_), 1u);

  // The text has 5 units, so position 5 and position 99 both lie past the last one and give the
  // same end cursor, not an error.
  auto end = doc->cursor(text, 5);
  auto beyond = doc->cursor(text, 99);
  ASSERT_TRUE(end && beyond);
  EXPECT_EQ(*end, *beyond);
  EXPECT_NE(*end, *atB);
  ASSERT_TRUE(doc->splice_text(text, 5, 0, "!"));
  // The end cursor moves with the length: after "!" is added it stands at 6, behind the new
  // character.
  EXPECT_EQ(doc->cursor_position(text, *end), 6u);
  // At the older heads the text had 3 units: position 4 lies between the two lengths.
  auto oldEnd = doc->cursor_at(text, 4, short_);
  ASSERT_TRUE(oldEnd);
  // Position 4 is judged by the older length of 3. In the current "xxabc!" it would have been the
  // "c".
  EXPECT_EQ(*oldEnd, *end);
  // Cursors of a map are the engine's error.
  auto onMap = doc->cursor(ObjId::ROOT(), 0);
  ASSERT_FALSE(onMap);
  EXPECT_EQ(onMap.error().kind, DocError::Kind::Internal);
}

// The emoji's start is 1 in every encoding because the "a" before it takes one unit in each. Only
// the offset behind the emoji differs.
struct EncodingCase {
  TextEncoding encoding;
  std::uint64_t emoji;  // where the emoji starts
  std::uint64_t b;      // where the b after it starts
};

TEST(BridgeOperations, MarksAtAPositionCountTextUnitsOfEachEncoding) {
  // "a😀b": the emoji takes 1 grapheme, 1 scalar, 4 UTF-8 bytes, 2 UTF-16 units.
  for (const auto& c : {EncodingCase{TextEncoding::graphemeCluster, 1, 2},
                        EncodingCase{TextEncoding::unicodeScalar, 1, 2}, EncodingCase{TextEncoding::utf8, 1, 5},
                        EncodingCase{TextEncoding::utf16, 1, 3}}) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    auto doc = Doc::new_with_text_encoding(c.encoding);
    EXPECT_EQ(doc->text_encoding(), c.encoding);
    auto text = *doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
    // The literal is split after the emoji because "b" and "c" are hex digits and would be read as
    // part of the \x80 escape. The "c" gives the marks a neighbour that they do not cover.
    ASSERT_TRUE(doc->splice_text(text, 0, 0, "a\xF0\x9F\x98\x80" "bc"));
    // Bold covers the "b" alone, and the link below runs from the start through the "b". The "b"
    // therefore has both marks and the emoji only the link.
    ASSERT_TRUE(doc->mark(text, c.b, c.b + 1, ExpandMark::none, "bold", ScalarValue::Boolean(true)));
    ASSERT_TRUE(doc->mark(text, 0, c.b + 1, ExpandMark::none, "link", ScalarValue::String("x")));
    const auto heads = asSet(doc->heads());

    // Marks at a position are reported with start and end both set to that position, not with the
    // range they cover. Code that needs the range has to use marks().
    EXPECT_EQ(doc->marks_at_position(text, Position(c.b), heads),
              (std::vector<Mark>{Mark(c.b, c.b, "bold", ScalarValue::Boolean(true)),
                                 Mark(c.b, c.b, "link", ScalarValue::String("x"))}));
    EXPECT_EQ(doc->marks_at_position(text, Position(c.emoji), heads),
              (std::vector<Mark>{Mark(c.emoji, c.emoji, "link", ScalarValue::String("x"))}));
    // A cursor has to give the same answer as the number: it resolves to the "b" and the marks
    // start at c.b again.
    auto cursor = doc->cursor(text, c.b);
    ASSERT_TRUE(cursor);
    auto viaCursor = doc->marks_at_position(text, Position(*cursor), heads);
    ASSERT_TRUE(viaCursor);
    ASSERT_EQ(viaCursor->size(), 2u);
    EXPECT_EQ((*viaCursor)[0].start, c.b);
    // The end of a mark is exclusive, so the "c" right behind both marks has none.
    EXPECT_EQ(doc->marks_at_position(text, Position(c.b + 1), heads), std::vector<Mark>{});

    auto all = doc->marks(text);
    ASSERT_TRUE(all);
    // Compared without order, so nothing here depends on the sequence in which marks() lists them.
    EXPECT_THAT(*all, testing::UnorderedElementsAre(Mark(0, c.b + 1, "link", ScalarValue::String("x")),
                                                    Mark(c.b, c.b + 1, "bold", ScalarValue::Boolean(true))));
    // Empty heads stand for the state before any change, where no mark exists yet.
    EXPECT_EQ(doc->marks_at(text, {}), std::vector<Mark>{});
  }
}

// Each interface mode reaches the engine as the mode of its name: "S" typed at the start and
// "E" at the end of a mark over "bc" in "abcd" join the mark only where the mode lets them.
TEST(BridgeOperations, EachExpandModeGrowsTheMarkAsItsNameSays) {
  // Positions in "aSbcEd" are a 0, S 1, b 2, c 3, E 4, d 5, and ends are exclusive. For example, a
  // mark that grows only at its front covers "Sbc", which is 1 to 4.
  const struct {
    ExpandMark expand;
    std::uint64_t start, end;  // the mark in "aSbcEd"
  } cases[] = {{ExpandMark::before, 1, 4}, {ExpandMark::after, 2, 5}, {ExpandMark::both, 1, 5}, {ExpandMark::none, 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.expand));
    auto doc = Doc::new_();
    auto text = *doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
    ASSERT_TRUE(doc->splice_text(text, 0, 0, "abcd"));
    ASSERT_TRUE(doc->mark(text, 1, 3, c.expand, "bold", ScalarValue::Boolean(true)));
    // The "E" goes in first because position 3 is the mark's end only while nothing has been
    // inserted before it. After the "S" the end would have moved on.
    ASSERT_TRUE(doc->splice_text(text, 3, 0, "E"));
    ASSERT_TRUE(doc->splice_text(text, 1, 0, "S"));
    EXPECT_EQ(doc->marks(text), (std::vector<Mark>{Mark(c.start, c.end, "bold", ScalarValue::Boolean(true))}));
  }
}

// The cursor points to a character of a document that was never merged in. It has to come back as
// an error, and the document must stay usable afterwards.
TEST(BridgeOperations, ACursorThatDoesNotResolveIsAnErrorNotAStop) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "abc"));
  auto other = Doc::new_();
  auto theirs = *other->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
  ASSERT_TRUE(other->splice_text(theirs, 0, 0, "xyz"));
  auto foreign = other->cursor(theirs, 1);
  ASSERT_TRUE(foreign);
  const auto heads = asSet(doc->heads());
  auto marks = doc->marks_at_position(text, Position(*foreign), heads);
  ASSERT_FALSE(marks);
  EXPECT_EQ(marks.error().kind, DocError::Kind::Internal);
  // Resolving the cursor directly fails with an equal error, so marks_at_position passes the cause
  // on unchanged.
  EXPECT_EQ(marks.error(), doc->cursor_position(text, *foreign).error());
  // A text object of another document fails the check itself.
  EXPECT_EQ(doc->marks_at_position(theirs, Position(std::uint64_t{0}), heads).error().kind,
            DocError::Kind::Internal);
  EXPECT_EQ(doc->text(text), "abc");
}

// Splitting puts a block marker into the text at position 3. The marker is a map object and counts
// as one unit, so the length goes from 6 to 7. Joining at the same position takes it out again.
TEST(BridgeOperations, BlocksSplitAndJoin) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
  ASSERT_TRUE(doc->splice_text(text, 0, 0, "onetwo"));
  auto block = doc->split_block(text, 3);
  ASSERT_TRUE(block);
  EXPECT_EQ(doc->object_type(*block), ObjType::Map);
  EXPECT_EQ(doc->length(text), 7u);
  ASSERT_TRUE(doc->join_block(text, 3));
  EXPECT_EQ(doc->text(text), "onetwo");
}

TEST(BridgeOperations, ActorsCommitsAndHistory) {
  auto doc = Doc::new_();
  const ActorId mine(std::array<std::uint8_t, 16>{1, 2, 3});
  // Set before the first write, so that the changes made below carry this actor.
  doc->set_actor(mine);
  EXPECT_EQ(doc->actor_id(), mine);

  doc->commit_with(std::nullopt, 0);  // nothing pending: nothing committed
  EXPECT_TRUE(doc->changes().empty());
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "a", ScalarValue::Int(1)));
  doc->commit_with(std::nullopt, 0);
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "b", ScalarValue::Int(2)));
  // The time is signed: -2 has to come back as it was given.
  doc->commit_with("second", -2);
  const auto changes = doc->changes();
  ASSERT_EQ(changes.size(), 2u);
  auto first = doc->change_by_hash(changes[0]);
  auto second = doc->change_by_hash(changes[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->message, std::nullopt);
  EXPECT_EQ(first->timestamp, Date{0});
  EXPECT_TRUE(first->deps.empty());
  EXPECT_EQ(second->message, "second");
  EXPECT_EQ(second->timestamp, Date{-2});
  // changes() lists a change after the one it depends on, so the first entry is the parent of the
  // second.
  EXPECT_EQ(second->deps, std::vector<ChangeHash>{changes[0]});
  EXPECT_EQ(second->actorId, mine);
  // A change's bytes load as the change.
  auto replay = Doc::new_();
  // The first change has no dependencies, so an empty document can take it alone and ends up with
  // it as its only head.
  ASSERT_TRUE(replay->apply_encoded_changes(first->bytes));
  EXPECT_EQ(replay->heads(), std::vector<ChangeHash>{changes[0]});
  std::array<std::uint8_t, 32> unknown{};
  unknown.fill(0xEE);
  // Looking up an unknown hash gives no value and is not an error.
  EXPECT_EQ(doc->change_by_hash(ChangeHash(unknown)), std::nullopt);
}

// Each call returns the changes made since the previous call and moves that point forward, so a
// second call with nothing written between gives empty bytes. A caller that drops a result does
// not get it again from the next call.
TEST(BridgeOperations, NewChangesSinceTheLastSave) {
  auto doc = Doc::new_();
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "a", ScalarValue::Int(1)));
  auto first = doc->encode_new_changes();
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(doc->encode_new_changes().empty());
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "b", ScalarValue::Int(2)));
  auto second = doc->encode_new_changes();
  auto copy = Doc::new_();
  // The second piece builds on the first, so they are applied in the order they were made.
  // Together they bring the copy to the same heads.
  ASSERT_TRUE(copy->apply_encoded_changes(first));
  ASSERT_TRUE(copy->apply_encoded_changes(second));
  EXPECT_EQ(copy->heads(), doc->heads());
}

}  // namespace
}  // namespace inkslate::plait::bridge
