// Reading a document: id resolution and its errors, values, keys and marks, cursors, and the
// diff rules between two clocks.
#include "plait/engine/doc_reader.h"

#include <gtest/gtest.h>

#include <sstream>

#include "plait/engine/iter/non_deleted_marks.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/op_set_driver.h"
#include "tests/engine/text_marks.h"

namespace plait {
namespace {

using test::Driver;
using S = plait::ScalarValue;
namespace act = patches::action;

// Actor bytes are shown in hex, so ids by this actor end in "@10" in the strings expected below.
const ActorId kA(std::vector<std::uint8_t>{0x10});
const ActorId kB(std::vector<std::uint8_t>{0x20});

// A document with two actors, kA at index 0 and kB at index 1; a test changes d.actor to write as
// the other. The counter is shared by both and the first op gets 1, which is why ids in the
// expected strings can be counted off from the order of the puts.
struct Doc {
  Driver d;
  explicit Doc(TextEncoding enc = TextEncoding::UnicodeCodePoint) : d(enc) {
    d.add_actor(kA);
    d.add_actor(kB);
  }
  DocReader reader() const { return DocReader(d.os); }
  ExId ex(const ObjId& o) const { return d.os.id_to_exid(o.id); }
  ExId ex(const OpId& o) const { return d.os.id_to_exid(o); }
  // Covers every op made so far, by every actor.
  Clock now() const { return Clock::from_entries({d.counter, d.counter}); }
  // Inserts one element for each byte, so the argument must be ASCII; i is then the text position
  // in any encoding. On a fresh document text_of("ab") makes the text op 1, "a" op 2 and "b" op 3.
  ObjId text_of(std::string_view s) {
    const ObjId t{d.put(ObjId::root(), "t", {}, ObjType::Text)};
    for (std::size_t i = 0; i < s.size(); ++i) d.insert_at(t, i, S::str(std::string(1, s[i])), true);
    return t;
  }
};

TEST(DocReader, ResolvesIdsAndReportsBadOnes) {
  Doc doc;
  const OpId m = doc.d.put(ObjId::root(), "m", {}, ObjType::Map);
  const OpId scalar = doc.d.put(ObjId::root(), "k", S::int_(1));
  const auto r = doc.reader();
  EXPECT_EQ(r.exid_to_obj(ExId()).value(), (ObjMeta{ObjId::root(), ObjType::Map}));
  EXPECT_EQ(r.exid_to_obj(doc.ex(m)).value(), (ObjMeta{ObjId{m}, ObjType::Map}));
  // A stale hint falls back to the actor table.
  EXPECT_EQ(r.exid_to_opid(ExId(m.counter, kA, 7)).value(), m);

  // This actor was never added to the document, so its id cannot be resolved through the actor
  // table.
  const ExId stranger(1, ActorId(std::vector<std::uint8_t>{0x99}), 0);
  EXPECT_EQ(r.exid_to_obj(stranger).error().message(), "invalid obj id `1@99`");
  // One more than the largest 32-bit counter. Cut down to 32 bits it would turn into 0 instead of
  // being refused.
  const ExId huge(std::uint64_t{1} << 32, kA, 0);
  EXPECT_EQ(r.exid_to_obj(huge).error().kind(), PlaitError::Kind::InvalidObjId);
  // The id resolves to a real op, but that op set a scalar and made no object, hence the different
  // message.
  EXPECT_EQ(r.exid_to_obj(doc.ex(scalar)).error().message(), "id was not an object id");

  // Counting readers give 0 or nothing; value readers give the error.
  EXPECT_EQ(r.length_for(stranger, nullptr), 0u);
  EXPECT_FALSE(r.keys_for(stranger, std::nullopt).next());
  EXPECT_FALSE(r.iter_for(huge, std::nullopt).next());
  EXPECT_EQ(r.text_for(stranger, nullptr).error().kind(), PlaitError::Kind::InvalidObjId);
}

TEST(DocReader, GetReturnsTheWinnerAndRejectsMismatchedProps) {
  Doc doc;
  doc.d.put(ObjId::root(), "k", S::int_(1));
  doc.d.actor = 1;
  // The last argument leaves the first value standing, so the key holds ops 1 by kA and 2 by kB.
  // The higher counter wins, and get_all_for gives both.
  const OpId second = doc.d.put(ObjId::root(), "k", S::int_(2), std::nullopt, false);
  const ObjId text = doc.text_of("ab");
  const auto r = doc.reader();
  auto got = r.get_for(ExId(), Prop("k"), nullptr).value();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, Value(S::int_(2)));
  EXPECT_EQ(got->second, doc.ex(second));
  EXPECT_EQ(r.get_all_for(ExId(), Prop("k"), nullptr).value().size(), 2u);
  // A key that is not there is a success with nothing in it, not an error.
  EXPECT_FALSE(r.get_for(ExId(), Prop("none"), nullptr).value());

  // A map takes only keys and a text only indices; the wrong kind of prop is an error that names
  // the object's type.
  EXPECT_EQ(r.get_for(ExId(), Prop(std::size_t{0}), nullptr).error().message(),
            "invalid op for object of type `map`");
  EXPECT_EQ(r.get_for(doc.ex(text), Prop("k"), nullptr).error().message(),
            "invalid op for object of type `text`");
  EXPECT_EQ(r.get_for(doc.ex(text), Prop(std::size_t{1}), nullptr).value()->first,
            Value(S::str("b")));
}

TEST(DocReader, KeysOfAListAreElementIds) {
  Doc doc;
  const ObjId list{doc.d.put(ObjId::root(), "l", {}, ObjType::List)};
  const OpId first = doc.d.insert_at(list, 0, S::int_(1), false);
  doc.d.insert_at(list, 1, S::int_(2), false);
  doc.d.delete_at(list, 1, false);
  auto keys = doc.reader().keys_for(doc.ex(list), std::nullopt);
  // The list is op 1 and its first element op 2, so the key reads "2@10". The deleted second
  // element gives no key.
  EXPECT_EQ(keys.next(), std::to_string(first.counter) + "@10");
  EXPECT_FALSE(keys.next());
}

TEST(DocReader, RangesWindowAndSkipDeletedKeys) {
  Doc doc;
  const ObjId list{doc.d.put(ObjId::root(), "l", {}, ObjType::List)};
  for (int i = 0; i < 5; ++i) doc.d.insert_at(list, i, S::int_(i), false);
  auto range = doc.reader().list_range_for(doc.ex(list), std::nullopt);
  // The window is half open: 2 and 3 are in, 4 is not. Items keep their index in the whole list
  // rather than counting from the start of the window.
  range.set_window(2, 4);
  std::vector<std::uint64_t> seen;
  while (auto item = range.next()) seen.push_back(item->index);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{2, 3}));

  const ObjId m{doc.d.put(ObjId::root(), "m", {}, ObjType::Map)};
  doc.d.put(m, "x", S::int_(1));
  doc.d.del(m, "x");
  // The only key was deleted, so the range must pass over its ops and end at once.
  EXPECT_FALSE(doc.reader().map_range_for(doc.ex(m), std::nullopt).next());
}

TEST(DocReader, RangesPassLongRunsOfDeletedElements) {
  Doc doc;
  const ObjId list{doc.d.put(ObjId::root(), "l", {}, ObjType::List)};
  for (int i = 0; i < 200; ++i) doc.d.insert_at(list, i, S::int_(i), false);
  const Clock all = doc.now();
  // Each delete moves the next element to index 20, so the values 20 to 169 go. What stays is 0 to
  // 19 and 170 to 199, 50 elements.
  for (int i = 0; i < 150; ++i) doc.d.delete_at(list, 20, false);
  // Null reads the present, while the clock taken before the deletes must still show all 200. The
  // cast gives both entries of the braced list one type, which the loop needs.
  for (const Clock* c : {static_cast<const Clock*>(nullptr), &all}) {
    std::vector<std::int64_t> seen;
    auto range = doc.reader().list_range_for(doc.ex(list), c ? std::optional(*c) : std::nullopt);
    while (auto item = range.next()) seen.push_back(item->value.scalar().as_int());
    ASSERT_EQ(seen.size(), c ? 200u : 50u);
    // After the 20 values left at the front, the present goes straight on to 170; at the old clock
    // nothing is skipped.
    EXPECT_EQ(seen[20], c ? 20 : 170);
    EXPECT_EQ(seen.back(), 199);
  }
}

TEST(DocReader, MarksAreRangesPerName) {
  Doc doc(TextEncoding::Utf8CodeUnit);
  const ObjId t = doc.text_of("abcd");
  test::add_mark(doc.d, t, 1, 2, "bold", S::boolean(true));
  test::add_mark(doc.d, t, 2, 3, "bold", S::boolean(true));  // adjoins the first: one range
  test::add_mark(doc.d, t, 0, 1, "em", S::str("x"));
  const auto marks = doc.reader().marks_for(doc.ex(t), nullptr).value();
  // Ranges exclude their end, so 1 to 2 and 2 to 3 with the same value join as 1 to 3. The result
  // is not ordered by start: "em" begins at 0 and yet comes second.
  const std::vector<marks::Mark> want = {{1, 3, "bold", S::boolean(true)}, {0, 1, "em", S::str("x")}};
  EXPECT_EQ(marks, want);
  // An object that holds no text has no marks, which is an empty result and not an error.
  EXPECT_TRUE(doc.reader().marks_for(ExId(), nullptr).value().empty());
}

TEST(DocReader, SpansCarryTheContentOfTheirBlocks) {
  Doc doc;
  const ObjId t = doc.text_of("ab");
  // A map inserted as an element of the text is a block. It takes up index 1 and splits the text
  // into two runs.
  const ObjId block{doc.d.insert_at(t, 1, {}, true, ObjType::Map)};
  doc.d.put(block, "type", S::str("para"));
  const auto spans = doc.reader().spans_for(doc.ex(t), nullptr).value();
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(std::get<iter::TextRun>(spans[0]).text, "a");
  const auto& b = std::get<iter::Block>(spans[1]);
  EXPECT_EQ(b.index, 1u);
  EXPECT_EQ(*b.map.get("type")->value, hydrate::Value("para"));
  EXPECT_EQ(std::get<iter::TextRun>(spans[2]).text, "b");
  // The block reads as U+FFFC in the plain text. The literal is split in two because a "b"
  // straight after \xBC would be read as one more hex digit of the escape.
  EXPECT_EQ(doc.reader().text_for(doc.ex(t), nullptr).value(), "a\xEF\xBF\xBC" "b");

  // A mark with a null value stands for a removed one. "em" is therefore not counted, and a set
  // holding only "em" is empty.
  patches::MarkSet set{{"bold", S::boolean(true)}, {"em", S::null()}};
  EXPECT_EQ(iter::NonDeletedMarks(set).len(), 1u);
  set.erase("bold");
  EXPECT_TRUE(iter::NonDeletedMarks(set).is_empty());
}

TEST(DocReader, CursorsFollowTheirElement) {
  Doc doc;
  const ObjId t = doc.text_of("abc");
  // Makes a new reader for each call, since the document is edited between the reads.
  const auto r = [&] { return doc.reader(); };
  using cursor::MoveCursor;
  // Both cursors sit on "b" and differ only in where they go once it is deleted.
  const auto after = r().get_cursor_for(doc.ex(t), cursor::AtIndex{1}, nullptr, MoveCursor::After).value();
  const auto before = r().get_cursor_for(doc.ex(t), cursor::AtIndex{1}, nullptr, MoveCursor::Before).value();
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), after, nullptr).value(), 1u);
  // Covers just the text "abc", before any of the edits below.
  const Clock early = doc.now();

  doc.d.delete_at(t, 0, true);  // "bc"
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), after, nullptr).value(), 0u);
  doc.d.insert_at(t, 0, S::str("x"), true);
  doc.d.insert_at(t, 0, S::str("y"), true);  // "yxbc"
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), after, nullptr).value(), 2u);

  // Its element deleted: After lands on the next element, Before on the one it followed.
  doc.d.insert_at(t, 4, S::str("z"), true);  // "yxbcz"
  const auto on_c = r().get_cursor_for(doc.ex(t), cursor::AtIndex{3}, nullptr, MoveCursor::Before).value();
  doc.d.delete_at(t, 2, true);  // "yxcz"
  // With "b" gone, the cursor moves on to "c", at index 2 of "yxcz".
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), after, nullptr).value(), 2u);
  // Before goes back along the elements each one was inserted after, not to the visible neighbour:
  // "b" came after "a", and "a" came at the start. So the answer is 0, although "x" stands just in
  // front at index 1.
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), before, nullptr).value(), 0u);  // a is gone too
  doc.d.delete_at(t, 2, true);  // "yxz"
  // The path back from "c" runs over "b" and "a", both deleted, and ends at the start of the text.
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), on_c, nullptr).value(), 0u);
  // Start and End are tied to no element: End gives the present length, 3 for "yxz", and Start
  // gives 0.
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), cursor::Cursor(cursor::End{}), nullptr).value(), 3u);
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), cursor::Cursor(cursor::Start{}), nullptr).value(), 0u);

  // A cursor made later is outside an earlier clock.
  const auto late = r().get_cursor_for(doc.ex(t), cursor::AtIndex{0}, nullptr, MoveCursor::After).value();
  EXPECT_EQ(r().get_cursor_position_for(doc.ex(t), late, &early).error().kind(),
            PlaitError::Kind::InvalidCursor);
}

TEST(DocReader, CursorErrors) {
  Doc doc;
  const ObjId t = doc.text_of("ab");
  const auto r = doc.reader();
  using cursor::MoveCursor;
  // The index must name an element, so one equal to the length is already out of bounds.
  EXPECT_EQ(r.get_cursor_for(doc.ex(t), cursor::AtIndex{2}, nullptr, MoveCursor::After).error().message(),
            "index 2 is out of bounds");
  // The object's type is checked even for a cursor at the start, which needs no element.
  EXPECT_EQ(r.get_cursor_for(ExId(), cursor::AtStart{}, nullptr, MoveCursor::After).error().message(),
            "invalid op for object of type `map`");
  // Counter 2 is the "a" of this text when the actor is kA, so it is the unknown actor alone that
  // makes the cursor invalid.
  const cursor::Cursor stranger(cursor::OpCursor{2, ActorId(std::vector<std::uint8_t>{0x99}), MoveCursor::After});
  EXPECT_EQ(r.get_cursor_position_for(doc.ex(t), stranger, nullptr).error().message(),
            "cursor 2@99 is invalid");
  // A counter beyond 32 bits comes from elsewhere: an error, not a stop.
  const cursor::Cursor huge(cursor::OpCursor{std::uint64_t{1} << 32, kA, MoveCursor::After});
  EXPECT_EQ(r.get_cursor_position_for(doc.ex(t), huge, nullptr).error().kind(),
            PlaitError::Kind::InvalidCursor);
  // The cursor is good for the text it was made in, but the root map must refuse it.
  const auto in_text = r.get_cursor_for(doc.ex(t), cursor::AtIndex{0}, nullptr, MoveCursor::After).value();
  EXPECT_EQ(r.get_cursor_position_for(ExId(), in_text, nullptr).error().kind(),
            PlaitError::Kind::InvalidCursor);
}

// The diff's patches, one debug line each.
std::vector<std::string> diff_lines(const Doc& doc, const Clock& before, const Clock& after) {
  std::vector<std::string> out;
  for (const auto& p : doc.reader().diff(before, after)) out.push_back(patches::debug(p.action));
  return out;
}

TEST(DocReader, DiffRulesForMapKeys) {
  Doc doc;
  doc.d.put(ObjId::root(), "same", S::int_(1));
  doc.d.put(ObjId::root(), "over", S::int_(1));
  doc.d.put(ObjId::root(), "gone", S::int_(1));
  doc.d.put(ObjId::root(), "n", S::counter(10));
  const Clock before = doc.now();
  doc.d.put(ObjId::root(), "over", S::int_(2));
  doc.d.del(ObjId::root(), "gone");
  // The patch carries the change between the clocks, 3, and not the new total of 13.
  doc.d.increment(ObjId::root(), "n", 3);
  const Clock after = doc.now();
  // Patches come in key order, not in the order of the edits, and "same" gives none. The new
  // "over" has id 5 because the four puts before it took 1 to 4.
  const std::vector<std::string> want = {
      "DeleteMap { key: \"gone\" }",
      "Increment { prop: Map(\"n\"), value: 3 }",
      "PutMap { key: \"over\", value: (Scalar(Int(2)), Id(5, ActorID(\"10\"), 0)), conflict: false }"};
  EXPECT_EQ(diff_lines(doc, before, after), want);
  EXPECT_TRUE(diff_lines(doc, after, after).empty());
  // Backwards, the deleted key comes back.
  EXPECT_EQ(diff_lines(doc, after, before).front(),
            "PutMap { key: \"gone\", value: (Scalar(Int(1)), Id(3, ActorID(\"10\"), 0)), conflict: false }");
}

TEST(DocReader, DiffFlagsConflictsThatArrive) {
  Doc doc;
  doc.d.actor = 1;
  doc.d.put(ObjId::root(), "k", S::int_(1));  // (1, B)
  // Entries follow the actor index, so this covers kB's op 1 and nothing by kA.
  const Clock before = Clock::from_entries({0, 1});
  doc.d.actor = 0;
  doc.d.put(ObjId::root(), "k", S::int_(2), std::nullopt, false);  // (2, A): wins, concurrent
  const Clock bigger_after = Clock::from_entries({2, 1});
  // The put tells of both changes at once: the new winner, and through its flag that the old value
  // is still there.
  EXPECT_EQ(diff_lines(doc, before, bigger_after),
            std::vector<std::string>{"PutMap { key: \"k\", value: (Scalar(Int(2)), Id(2, ActorID(\"10\"), 0)), conflict: true }"});
  // The other way round the winner stays and only the conflict is new.
  EXPECT_EQ(diff_lines(doc, Clock::from_entries({2, 0}), bigger_after),
            std::vector<std::string>{"Conflict { prop: Map(\"k\") }"});
}

TEST(DocReader, DiffRulesForListElements) {
  Doc doc;
  const ObjId l{doc.d.put(ObjId::root(), "l", {}, ObjType::List)};
  for (int i = 0; i < 3; ++i) doc.d.insert_at(l, i, S::int_(i), false);
  const Clock start = doc.now();
  doc.d.insert_at(l, 0, S::int_(9), false);
  const Clock inserted = doc.now();
  // The list is now 9, 0, 1, 2, so index 2 holds the value 1.
  doc.d.delete_at(l, 2, false);  // the old second element
  const Clock deleted = doc.now();
  doc.d.set_at(l, 0, S::int_(7));
  const Clock replaced = doc.now();
  // Gives an empty string when there is no patch, so the comparison fails cleanly where front() on
  // an empty vector would be undefined. The substr calls then cut the line off before the parts
  // not checked here.
  auto first = [](std::vector<std::string> v) { return v.empty() ? std::string() : v.front(); };
  EXPECT_EQ(first(diff_lines(doc, start, inserted)).substr(0, 24), "Insert { index: 0, value");
  EXPECT_EQ(diff_lines(doc, inserted, deleted), std::vector<std::string>{"DeleteSeq { index: 2, length: 1 }"});
  EXPECT_EQ(first(diff_lines(doc, deleted, replaced)).substr(0, 43), "PutSeq { index: 0, value: (Scalar(Int(7)), ");
}

TEST(DocReader, DiffOfTextSplicesDeletesAndMarks) {
  Doc doc;
  const ObjId t = doc.text_of("abc");
  const Clock plain = doc.now();
  test::add_mark(doc.d, t, 1, 2, "bold", S::boolean(true));
  const Clock marked = doc.now();
  doc.d.insert_at(t, 3, S::str("d"), true);
  doc.d.delete_at(t, 0, true);
  const Clock edited = doc.now();
  EXPECT_EQ(diff_lines(doc, plain, marked),
            std::vector<std::string>{
                "Mark { marks: [Mark { start: 1, end: 2, name: \"bold\", value: Boolean(true) }] }"});
  // Each patch counts from the text the one before it left. "d" went in at index 3 of "abcd", but
  // with "a" deleted first it belongs at 2. It has no marks because the bold range covers only
  // "b".
  EXPECT_EQ(diff_lines(doc, marked, edited),
            (std::vector<std::string>{"DeleteSeq { index: 0, length: 1 }",
                                      "SpliceText { index: 2, value: CodePoint(\"d\"), marks: None }"}));
  // Backwards the mark is lifted: its name with a null value.
  EXPECT_EQ(diff_lines(doc, marked, plain),
            std::vector<std::string>{
                "Mark { marks: [Mark { start: 1, end: 2, name: \"bold\", value: Null }] }"});
}

// Going from the clock after the delete back to the one before it, a put of "m" alone is not
// enough: the patches must also rebuild the inner map, its key, and the list with its element.
TEST(DocReader, BackwardDiffShowsARestoredMapWithWhatItHolds) {
  Doc doc;
  const ObjId m{doc.d.put(ObjId::root(), "m", {}, ObjType::Map)};
  const ObjId inner{doc.d.put(m, "inner", {}, ObjType::Map)};
  doc.d.put(inner, "x", S::int_(1));
  const ObjId l{doc.d.put(m, "l", {}, ObjType::List)};
  doc.d.insert_at(l, 0, S::str("e"), false);
  const Clock full = doc.now();
  doc.d.del(ObjId::root(), "m");
  const Clock emptied = doc.now();
  const auto r = doc.reader();
  auto doc_then = test::without_conflicts(r.hydrate(&emptied));
  // The patches start from the document without "m", so whatever is inside it at the end must have
  // come from them.
  for (const auto& p : r.diff(emptied, full))
    ASSERT_FALSE(test::apply_patch(doc_then, p, TextEncoding::UnicodeCodePoint)) << patches::debug(p);
  EXPECT_EQ(doc_then, test::without_conflicts(r.hydrate(&full)));
  // Reads the innermost value directly, so the equality above cannot hold just because both sides
  // lack it.
  EXPECT_EQ(r.hydrate(&full).as_map()->get("m")->value->as_map()->get("inner")->value->as_map()->get("x")
                ->value->scalar()->as_int(),
            1);
}

TEST(DocReader, DiffOpsetNamesTheColumnsThatDiffer) {
  // Two separate documents with the same actors and the same op, so their columns must match and
  // nothing is written.
  Doc a, b;
  a.d.put(ObjId::root(), "k", S::int_(1));
  b.d.put(ObjId::root(), "k", S::int_(1));
  std::ostringstream same;
  a.reader().diff_opset(b.d.os, same);
  EXPECT_EQ(same.str(), "");
  Doc c;
  c.d.put(ObjId::root(), "k", S::int_(2));
  std::ostringstream differ;
  // The run of the reader's own document comes first, then that of the op set passed in: 1 in a, 2
  // in c.
  a.reader().diff_opset(c.d.os, differ);
  // Only the value bytes differ: one column, both runs.
  EXPECT_EQ(differ.str(), "column 5 Value\n  01\n  02\n");
}

TEST(DocReader, HydrateObjectsAndTheirErrors) {
  Doc doc;
  const OpId scalar = doc.d.put(ObjId::root(), "k", S::int_(1));
  const ObjId t = doc.text_of("hi");
  const auto r = doc.reader();
  // The root id gives the whole document, the same as hydrate().
  EXPECT_EQ(r.hydrate_obj(ExId(), nullptr).value(), r.hydrate(nullptr));
  EXPECT_EQ(r.hydrate_obj(doc.ex(t), nullptr).value().as_text()->to_string(), "hi");
  // The id of a scalar's op is known to the document but leads to no object, which has an error
  // kind of its own.
  EXPECT_EQ(r.hydrate_obj(doc.ex(scalar), nullptr).error().kind(), PlaitError::Kind::NotAnObject);
}

}  // namespace
}  // namespace plait
