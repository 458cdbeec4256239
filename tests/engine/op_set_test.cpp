// The op set: table cases from its behaviour lists, and a differential test against a naive
// model of ops, winners and visibility.
#include "plait/engine/op_set2/op_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <sstream>

#include "plait/engine/autocommit.h"
#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::Driver;
using S = plait::ScalarValue;

// Keeps the order of the ops, so a comparison of two id lists checks which ops were found and also
// their order, where the last one is the winner.
std::vector<OpId> ids(const std::vector<Op>& ops) {
  std::vector<OpId> out;
  for (const auto& op : ops) out.push_back(op.id);
  return out;
}

// The same reduction for the model's answers, so ids(found.ops) and ids(want) can be compared
// directly although one side holds ops and the other pointers.
std::vector<OpId> ids(const std::vector<const test::ModelOp*>& ops) {
  std::vector<OpId> out;
  for (const auto* op : ops) out.push_back(op->id);
  return out;
}

// The single actor gets index 0 and the driver numbers ops from 1, so in tests that add no other
// actor the n-th op has the id (n, 0). Clocks and expected ids below rely on that count.
Driver with_actor(TextEncoding enc = TextEncoding::UnicodeCodePoint) {
  Driver d(enc);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  return d;
}

// The root exists without any row: it has a type and the default OpId maps to it. An object id
// that no op made has no type, and its row range is empty instead of an error.
TEST(OpSet, NewOpSetIsEmpty) {
  OpSet os;
  EXPECT_EQ(os.len(), 0u);
  EXPECT_EQ(os.object_type(ObjId::root()), ObjType::Map);
  EXPECT_EQ(os.object_type(ObjId{OpId{1, 0}}), std::nullopt);
  EXPECT_EQ(os.cols().index.text.len(), 0u);
  EXPECT_TRUE(os.id_to_exid(OpId{}).is_root());
  EXPECT_TRUE(os.scope_to_obj(ObjId{OpId{4, 0}}).empty());
}

// Row 0 is the op that makes the text, stored under the root, and row 1 is the insert into that
// text. The root has no op id of its own, so row 0 stores null for both object columns.
TEST(OpSet, RowColumnsOfRootAndHeadOps) {
  auto d = with_actor();
  const OpId text = d.put(ObjId::root(), "t", {}, ObjType::Text);
  d.insert_at(ObjId{text}, 0, S("a"), true);
  const Op root_op = d.os.read_op(0);
  EXPECT_TRUE(root_op.obj.is_root());
  EXPECT_FALSE(d.os.cols().obj_actor.get(0).value().has_value());
  EXPECT_FALSE(d.os.cols().obj_ctr.get(0).value().has_value());
  // The insert at the head: null key actor, key counter 0, null key string.
  EXPECT_FALSE(d.os.cols().key_actor.get(1).value().has_value());
  EXPECT_EQ(d.os.cols().key_ctr.get(1).value(), 0);
  EXPECT_FALSE(d.os.cols().key_str.get(1).value().has_value());
  EXPECT_EQ(d.os.key_to_string(d.os.read_op(1).key), "_head");
  EXPECT_EQ(d.os.object_parent(ObjId{text}), ObjId::root());
}

// One insert op may carry a whole string, and its width is counted in the units of the encoding.
// "hé" is 3 bytes in UTF-8 but 2 code points and 2 UTF-16 units. A counter inside a text also
// takes up room: 3 units in UTF-8 and 1 in the other two.
TEST(OpSet, TextWidthOfInsertedOps) {
  struct Case {
    TextEncoding enc;
    std::uint64_t he, counter, mark;
  };
  for (auto c : {Case{TextEncoding::Utf8CodeUnit, 3, 3, 0},
                 Case{TextEncoding::UnicodeCodePoint, 2, 1, 0},
                 Case{TextEncoding::Utf16CodeUnit, 2, 1, 0}}) {
    auto d = with_actor(c.enc);
    const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
    d.insert_at(text, 0, S("h\xC3\xA9"), true);
    // Inserting at the current length appends, which puts the counter in row 2, right after the
    // string's row 1.
    d.insert_at(text, d.os.length(text), S::counter(1), true);
    EXPECT_EQ(d.os.cols().index.text.get(1).value(), c.he);
    EXPECT_EQ(d.os.cols().index.text.get(2).value(), c.counter);
    EXPECT_EQ(d.os.length(text), c.he + c.counter);
  }
}

// The emoji is one code point outside the basic plane: a surrogate pair in UTF-16 and four bytes
// in UTF-8. A null clock means the present, and a clock that covers actor 0 up to counter 100
// covers both ops here, so the three ways to ask must agree.
TEST(OpSet, LengthOfAnEmojiInEachEncoding) {
  for (auto [enc, want] : std::vector<std::pair<TextEncoding, std::uint64_t>>{
           {TextEncoding::UnicodeCodePoint, 1}, {TextEncoding::Utf16CodeUnit, 2},
           {TextEncoding::Utf8CodeUnit, 4}}) {
    auto d = with_actor(enc);
    const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
    d.insert_at(text, 0, S("\xF0\x9F\x98\x80"), true);
    EXPECT_EQ(d.os.length(text), want);
    EXPECT_EQ(d.os.length(text, nullptr), d.os.length(text));
    const Clock full = Clock::from_entries({100});
    EXPECT_EQ(d.os.length(text, &full), want);
  }
}

TEST(OpSet, MapKeyAnswers) {
  auto d = with_actor();
  d.put(ObjId::root(), "b", S::int_(1));
  const OpId first = d.put(ObjId::root(), "c", S::int_(2));
  // The final false keeps the put from superseding what the key holds, so both values of "c" stay
  // visible as a conflict.
  const OpId second = d.put(ObjId::root(), "c", S::int_(3), std::nullopt, false);  // conflict
  // A key that was never written answers with an empty range at the place where its first row
  // would go. "a" sorts before "b", so that place is row 0.
  FoundOps never = d.os.seek_ops_by_map_key(ObjId::root(), "a");
  EXPECT_TRUE(never.ops.empty());
  EXPECT_EQ(never.range, (RowRange{0, 0}));
  EXPECT_EQ(never.end_pos, 0u);
  FoundOps both = d.os.seek_ops_by_map_key(ObjId::root(), "c");
  EXPECT_EQ(ids(both.ops), (std::vector<OpId>{first, second}));
  // Deleting hides the row of "b" but neither removes it nor adds another: the range stays {0, 1}
  // while no op is visible. A new op for the key would go at end_pos 1, behind the old row.
  d.del(ObjId::root(), "b");
  FoundOps deleted = d.os.seek_ops_by_map_key(ObjId::root(), "b");
  EXPECT_TRUE(deleted.ops.empty());
  EXPECT_EQ(deleted.range, (RowRange{0, 1}));
  EXPECT_EQ(deleted.end_pos, 1u);
  // The length of a map counts keys that have a visible op. "b" is deleted and the two values of
  // "c" count once, which leaves 1.
  EXPECT_EQ(d.os.length(ObjId::root()), 1u);
}

// An increment succeeds the counter without hiding it. Row 0 stays visible and on top, the
// increments' own rows are never visible, and a read adds them up: 10 + 2 + 3 = 15.
TEST(OpSet, CounterStaysVisibleUnderIncrements) {
  auto d = with_actor();
  d.put(ObjId::root(), "n", S::counter(10));
  d.increment(ObjId::root(), "n", 2);
  d.increment(ObjId::root(), "n", 3);
  FoundOps found = d.os.seek_ops_by_map_key(ObjId::root(), "n");
  ASSERT_EQ(found.ops.size(), 1u);
  EXPECT_EQ(found.ops[0].value.as_int(), 15);
  EXPECT_EQ(d.os.cols().index.top.get(0).value(), true);
  EXPECT_EQ(d.os.cols().index.visible.get(1).value(), false);
  // The inc column runs along successor entries, not rows: entries 0 and 1 both belong to the
  // counter in row 0, one for each increment that succeeds it.
  EXPECT_EQ(d.os.cols().index.inc.get(0).value(), 2);
  EXPECT_EQ(d.os.cols().index.inc.get(1).value(), 3);
  // At a clock covering the counter and the first increment only.
  const Clock clock = Clock::from_entries({2});
  // The clock's entry 2 covers counters up to 2 for actor 0, so the increment with id 3 is left
  // out and the value is 10 + 2 = 12.
  FoundOps then = d.os.seek_ops_by_map_key(ObjId::root(), "n", &clock);
  ASSERT_EQ(then.ops.size(), 1u);
  EXPECT_EQ(then.ops[0].value.as_int(), 12);
}

// The list's own op is row 0, so a, x and b are rows 1 to 3, and x stays in row 2 after its
// deletion. An insert at index 1 must be keyed to a, the visible element before it, and take the
// row directly behind a.
TEST(OpSet, ListInsertGoesRightAfterTheElementBefore) {
  auto d = with_actor();
  const ObjId list{d.put(ObjId::root(), "l", {}, ObjType::List)};
  const OpId a = d.insert_at(list, 0, S("a"), false);
  d.insert_at(list, 1, S("x"), false);
  d.insert_at(list, 2, S("b"), false);
  d.delete_at(list, 1, false);
  auto ip = d.os.seek_insert_pos(list, 1, false);
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->key, ElemId{a});
  EXPECT_EQ(ip->pos, 2u);  // x's row: after a, before the deleted x
  EXPECT_EQ(ip->index, 1u);
  // Two elements are visible, so index 2 is still a valid place to insert and 3 is the first that
  // is refused.
  EXPECT_EQ(d.os.seek_insert_pos(list, 3, false).error().message(),
            "index 3 is out of bounds");
  // Reading at the length is no error: it finds no ops and reports the end of the object's rows.
  auto end = d.os.seek_ops_by_index(list, 2, false);
  EXPECT_TRUE(end.ops.empty());
  EXPECT_EQ(end.end_pos, d.os.scope_to_obj(list).end);
}

// Marks among a long deleted stretch: the insert walk skips what it need not read, and must
// answer as the walk at a full clock does, which reads every row.
TEST(OpSet, InsertPlaceAmongDeletedElementsAndMarks) {
  auto d = with_actor();
  const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  for (int i = 0; i < 400; ++i) d.insert_at(text, static_cast<std::uint64_t>(i), S("x"), true);
  // A mark is written as an insert at the place found for the index. With a name it begins a mark
  // and holds true; without one it ends a mark and holds null.
  auto mark = [&](std::uint64_t at, std::optional<std::string> name, bool expand) {
    auto ip = d.os.seek_insert_pos(text, at, true);
    ASSERT_TRUE(ip);
    TxOp t = d.tx(text, ip->key, true, Action::Mark, name ? S::boolean(true) : S());
    t.mark_name = std::move(name);
    t.expand = expand;
    d.insert_row(ip->pos, t);
  };
  mark(120, "bold", true);
  mark(200, std::nullopt, true);
  mark(250, "em", false);
  mark(260, std::nullopt, false);
  // A later op supersedes the second mark: its rows are no longer visible, yet still bound
  // where inserts go.
  std::vector<Op> em;
  // The two newest ops are the begin and end of "em", picked by their counters since their rows
  // lie in the middle of the text. The size check below keeps the filter honest.
  for (const Op& op : d.os.read_ops(d.os.scope_to_obj(text)))
    if (op.action == Action::Mark && op.id.counter >= d.counter - 1) em.push_back(op);
  ASSERT_EQ(em.size(), 2u);
  d.supersede(em, d.next_id(), std::nullopt);
  ASSERT_FALSE(d.os.cols().index.visible.get(em[0].pos).value().value_or(true));
  // The first loop removes the original elements 60 to 359, which surround the four marks at 120
  // to 260. That leaves 100, and the second loop removes the last 20 of them, 380 to 399, so 80
  // remain.
  for (int i = 0; i < 300; ++i) d.delete_at(text, 60, true);
  for (int i = 0; i < 20; ++i) d.delete_at(text, 80, true);  // a deleted tail after the last
  // Covering the only actor completely makes the clock see the same ops as the present does, so
  // the two walks must give equal answers at each index, the end included.
  Clock full(d.os.actors().size());
  full.cover_actor(0);
  const std::uint64_t len = d.os.length(text);
  ASSERT_EQ(len, 80u);
  for (std::uint64_t i = 0; i <= len; ++i) {
    auto now = d.os.seek_insert_pos(text, i, true);
    auto then = d.os.seek_insert_pos(text, i, true, &full);
    ASSERT_TRUE(now && then) << i;
    EXPECT_EQ(now->pos, then->pos) << i;
    EXPECT_EQ(now->key, then->key) << i;
    EXPECT_EQ(now->index, then->index) << i;
    // The marks in force at the insert place are compared by id and in order, since a skipping
    // walk could find the right row and still miss a mark that opened or closed on the way.
    std::vector<OpId> a, b;
    for (const auto& [id, m] : now->marks) a.push_back(id);
    for (const auto& [id, m] : then->marks) b.push_back(id);
    EXPECT_EQ(a, b) << i;
  }
}

// For one key, at most one row carries the top flag: the last visible one. Overwriting,
// conflicting and deleting all have to keep it so.
TEST(OpSet, UpdateTopMovesTheFlagToTheLastVisibleRow) {
  auto d = with_actor();
  d.put(ObjId::root(), "k", S::int_(1));
  d.put(ObjId::root(), "k", S::int_(2), std::nullopt, false);
  // Both visible; the later row wins.
  EXPECT_EQ(d.os.cols().index.top.get(0).value(), false);
  EXPECT_EQ(d.os.cols().index.top.get(1).value(), true);
  // Recomputing over rows whose flags are already right must leave them as they are.
  d.os.update_top(0, 2);
  EXPECT_EQ(d.os.cols().index.top.get(1).value(), true);
  // With no visible row left in the key's range, no row may keep the flag.
  d.del(ObjId::root(), "k");
  EXPECT_EQ(d.os.cols().index.top.get(0).value(), false);
  EXPECT_EQ(d.os.cols().index.top.get(1).value(), false);
}

// The parent is found through the op that made the object. Its key gives the property: a string in
// a map, and in a list the current index, which is 2 for the text behind two integers.
TEST(OpSet, ParentOfNestedObjects) {
  auto d = with_actor();
  const ObjId map{d.put(ObjId::root(), "m", {}, ObjType::Map)};
  const ObjId list{d.put(map, "l", {}, ObjType::List)};
  d.insert_at(list, 0, S::int_(1), false);
  d.insert_at(list, 1, S::int_(2), false);
  const ObjId text{d.insert_at(list, 2, {}, false, ObjType::Text)};
  auto p = d.os.parent_object(map);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->prop, Prop("m"));
  EXPECT_EQ(p->obj, ObjId::root());
  EXPECT_EQ(p->typ, ObjType::Map);
  EXPECT_TRUE(p->visible);
  auto pt = d.os.parent_object(text);
  ASSERT_TRUE(pt);
  EXPECT_EQ(pt->prop, Prop(std::size_t{2}));
  EXPECT_EQ(pt->typ, ObjType::List);
  // Overwriting "m" hides the op that made the map. The parent is still found, only marked as not
  // visible. The root has no such op and therefore no parent.
  d.put(ObjId::root(), "m", S::int_(0));
  EXPECT_FALSE(d.os.parent_object(map)->visible);
  EXPECT_FALSE(d.os.parent_object(ObjId::root()));
}

// New actors are appended, so indices stored in rows stay valid, while order by bytes is kept
// beside the table. With 0x80, 0x90 and 0x10 at indices 0, 1 and 2, the ranks are 1, 2 and 0, and
// the list by rank is the inverse: 2, 0, 1.
TEST(OpSet, ActorsJoinBehindWhateverTheirBytesAndLeave) {
  auto d = with_actor();  // 0x80, index 0
  const ObjId list{d.put(ObjId::root(), "l", {}, ObjType::List)};
  d.insert_at(list, 0, S::int_(1), false);
  EXPECT_EQ(d.add_actor(ActorId(std::vector<std::uint8_t>{0x90})), 1u);
  EXPECT_EQ(d.add_actor(ActorId(std::vector<std::uint8_t>{0x10})), 2u);  // first by bytes
  // Nothing moves; ranks and lookups follow the bytes.
  EXPECT_EQ(d.os.cols().id_actor.get(0).value()->value, 0u);
  EXPECT_EQ(d.os.actor_ranks(), (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_EQ(d.os.actors_by_rank(), (std::vector<std::uint32_t>{2, 0, 1}));
  EXPECT_FALSE(d.os.actors_in_byte_order());
  EXPECT_EQ(d.os.find_actor(ActorId(std::vector<std::uint8_t>{0x10})), 2u);
  EXPECT_EQ(d.os.find_actor(ActorId(std::vector<std::uint8_t>{0x11})), std::nullopt);
  const ExId ex = d.os.id_to_exid(list.id);
  // The hint is the actor's rank and not its index: 0x80 comes second by bytes, hence 1. Resolving
  // the id must still lead back to index 0.
  EXPECT_EQ(ex.hint(), 1u);  // where a table in byte order has the actor
  EXPECT_EQ(d.os.exid_actor(ex), 0u);
  // Ids are ordered by counter first and by the actor's bytes on a tie. Index 2 holds 0x10 and
  // index 0 holds 0x80, so (5, 2) comes before (5, 0); comparing the raw indices would give the
  // reverse.
  EXPECT_TRUE(d.os.id_order().less(OpId{5, 2}, OpId{5, 0}));
  EXPECT_FALSE(d.os.id_order().less(OpId{5, 0}, OpId{5, 2}));
  EXPECT_TRUE(d.os.id_order().less(OpId{4, 1}, OpId{5, 2}));

  d.os.remove_actor(2);  // the newest: nothing moves
  EXPECT_EQ(d.os.actor_ranks(), (std::vector<std::uint32_t>{0, 1}));
  d.os.remove_actor(1);
  EXPECT_EQ(d.os.actors(), (std::vector<ActorId>{ActorId(std::vector<std::uint8_t>{0x80})}));
  EXPECT_EQ(d.os.length(list), 1u);
}

// Removing index 0 moves the later actor down from 1 to 0, and the actor columns must follow.
TEST(OpSet, RemovingAnActorBelowAUsedOneLowersTheRows) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x10}));  // never writes
  d.actor = static_cast<std::uint32_t>(d.add_actor(ActorId(std::vector<std::uint8_t>{0x80})));
  const ObjId list{d.put(ObjId::root(), "l", {}, ObjType::List)};
  d.insert_at(list, 0, S::int_(1), false);
  d.os.remove_actor(0);
  EXPECT_EQ(d.os.cols().id_actor.get(0).value()->value, 0u);
  // An id taken before the removal still names actor 1, so it has to be rebuilt with the new index
  // before it can be used for lookups.
  const ObjId moved{OpId{list.id.counter, 0}};
  EXPECT_EQ(d.os.object_type(moved), ObjType::List);
  EXPECT_EQ(d.os.object_parent(moved), ObjId::root());
  EXPECT_EQ(d.os.length(moved), 1u);
  EXPECT_EQ(d.os.find_actor(ActorId(std::vector<std::uint8_t>{0x80})), 0u);
}

// Increment sums wrap around in two's complement, as the counter's own value does.
TEST(OpSet, IncrementSumsWrapNearTheLimits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  auto d = with_actor();
  d.put(ObjId::root(), "n", S::counter(0));  // 1
  d.increment(ObjId::root(), "n", kMax);     // 2
  d.increment(ObjId::root(), "n", 2);        // 3
  d.increment(ObjId::root(), "n", kMin);     // 4
  d.increment(ObjId::root(), "n", -1);       // 5
  const auto row = d.os.seek_ops_by_map_key(ObjId::root(), "n").ops[0].pos;
  const Clock two = Clock::from_entries({2}), three = Clock::from_entries({3}),
              four = Clock::from_entries({4});
  // The pair holds the sum of increments at the first clock and at the second. kMax + 2 wraps to
  // kMin + 1, adding kMin wraps again to 1, and the last -1 brings the sum to 0.
  EXPECT_EQ(d.os.succ_iter_at(row, &two, &three), (std::pair<std::int64_t, std::int64_t>{kMax, kMin + 1}));
  EXPECT_EQ(d.os.succ_iter_at(row, &three, &four), (std::pair<std::int64_t, std::int64_t>{kMin + 1, 1}));
  EXPECT_EQ(d.os.succ_iter_at(row, &four, nullptr), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  auto op = d.os.seek_ops_by_map_key(ObjId::root(), "n").ops[0];
  // The counter starts at 0, so its value scoped to a clock must equal the bare sum of increments
  // at that clock.
  op.scope_to_clock(&three);
  EXPECT_EQ(op.value.as_int(), d.os.succ_iter_at(row, nullptr, &three).second);
}

TEST(OpSet, ObjectReaders) {
  auto d = with_actor();
  d.put(ObjId::root(), "n", S::counter(0));     // 1
  d.increment(ObjId::root(), "n", 2);           // 2
  d.increment(ObjId::root(), "n", 3);           // 3
  const ObjId list{d.put(ObjId::root(), "l", {}, ObjType::List)};
  const OpId first = d.insert_at(list, 0, S::int_(1), false);
  const Clock before = Clock::from_entries({2}), after = Clock::from_entries({3});
  const auto row = d.os.seek_ops_by_map_key(ObjId::root(), "n").ops[0].pos;
  EXPECT_EQ(d.os.succ_iter_at(row, &before, &after), (std::pair<std::int64_t, std::int64_t>{2, 5}));
  // Null means something different on each side: as the first clock it stands for the time before
  // any increment, giving 0, and as the second for the present, giving 2 + 3 = 5.
  EXPECT_EQ(d.os.succ_iter_at(row, nullptr, nullptr), (std::pair<std::int64_t, std::int64_t>{0, 5}));
  const auto list_row = d.os.seek_ops_by_map_key(ObjId::root(), "l").ops[0].pos;
  // An op that is no counter has no increments to add up, so it gives zero at both clocks.
  EXPECT_EQ(d.os.succ_iter_at(list_row, &before, &after), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  const auto objs = d.os.iter_objs();
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0].first, ObjId::root());
  EXPECT_EQ(objs[1].first, list);
  EXPECT_EQ(objs[1].second, d.os.scope_to_obj(list));
  EXPECT_EQ(OpSet::last_elem_id(d.os.seek_ops_by_index(list, 0, false).ops), ElemId{first});
  EXPECT_EQ(OpSet::last_elem_id({}), std::nullopt);
  // Objects are listed from the rows, so a set without rows lists none, not even the root,
  // although the root does have a type.
  EXPECT_TRUE(OpSet().iter_objs().empty());
}

// The text is compared character by character, spaces included, so a change to a column's width
// has to be made in these strings too. An empty set prints its summary and the header line; the
// columns alone print no summary.
TEST(OpSet, DumpTable) {
  std::ostringstream empty;
  OpSet().dump(empty);
  EXPECT_EQ(empty.str(),
            "OpSet\n  len: 0\n  actors: []\n"
            "::::: id       obj      key        elem     i v t tx act suc value\n");
  auto d = with_actor();
  d.put(ObjId::root(), "a", S("x"));
  std::ostringstream out;
  d.os.cols().dump(out);
  EXPECT_EQ(out.str(),
            "::::: id       obj      key        elem     i v t tx act suc value\n"
            "0   : (1, 0)   (-, -)   a          (-, -)   - t t 1  SET 0   \"x\"\n");
}

// ---- Differential ----

struct Checker {
  // Held by reference, so the checks see the driver as the latest step left it, and both must
  // outlive the checker. Drawing clocks advances the test's own random sequence, so adding or
  // dropping a check changes the edits that follow.
  Driver& d;
  std::mt19937& rng;
  std::vector<std::string> keys;

  // Entries run from 0, which covers nothing of that actor, to one past the driver's counter,
  // which covers everything it wrote.
  Clock random_clock() {
    std::vector<std::uint32_t> e(d.os.actors().size());
    for (auto& x : e) x = rng() % (d.counter + 2);
    return Clock::from_entries(e);
  }

  // Compares the visible ops of each key, and for counters the value too. Failed assertions in
  // these helpers only leave the helper, which is why the tests wrap the calls in
  // ASSERT_NO_FATAL_FAILURE.
  void check_map(const ObjId& obj, const Clock* c) {
    for (const auto& k : keys) {
      FoundOps f = d.os.seek_ops_by_map_key(obj, k, c);
      auto want = d.m.key_ops(obj, k, c);
      ASSERT_EQ(ids(f.ops), ids(want)) << k;
      for (std::size_t i = 0; i < want.size(); ++i) {
        if (!want[i]->value.is(ScalarKind::Counter)) continue;
        std::int64_t total = want[i]->value.as_counter().current;
        // Successors without an increment are skipped, and so are increments the clock does not
        // cover. The rest is added to the value the counter was written with.
        for (const auto& s : want[i]->succ)
          if (s.inc && test::Model::covered(c, s.id)) total += *s.inc;
        ASSERT_EQ(f.ops[i].value.as_int(), total);
      }
    }
  }

  // Walks the visible elements while acc holds the units before the current one, and asks the op
  // set the same questions at each place. A text is walked twice, by elements and by text units; a
  // list only by elements.
  void check_seq(const ObjId& obj, const Clock* c) {
    const bool is_text = d.m.objects.at(obj) == ObjType::Text;
    ASSERT_EQ(d.os.length(obj, c), d.m.length(obj, c));
    if (is_text) {
      ASSERT_EQ(d.os.text(obj, c), d.m.text(obj, c));
    }
    for (bool units : {false, true}) {
      if (units && !is_text) continue;
      auto elems = d.m.visible_elems(obj, units, c);
      std::uint64_t acc = 0;
      for (auto& [e, w] : elems) {
        // Every unit inside a wide element must find that element and report where it starts. An
        // element of width 4 behind 3 units answers for indices 3 to 6, each time with index 3.
        for (std::uint64_t i = acc; i < acc + w; ++i) {
          FoundOps f = d.os.seek_ops_by_index(obj, i, units, c);
          ASSERT_EQ(ids(f.ops), ids(d.m.elem_ops(obj, e, c))) << "index " << i;
          ASSERT_EQ(f.index, acc);
        }
        auto ip = d.os.seek_insert_pos(obj, acc, units, c);
        ASSERT_TRUE(ip);
        ASSERT_EQ(ip->index, acc);
        acc += w;
        // Inserting right behind an element must be keyed to that element, even when deleted ones
        // follow it.
        auto after = d.os.seek_insert_pos(obj, acc, units, c);
        ASSERT_TRUE(after);
        ASSERT_EQ(after->key, e);
      }
      // After the loop acc is the full length: reading there finds nothing, and inserting one
      // further must fail.
      ASSERT_TRUE(d.os.seek_ops_by_index(obj, acc, units, c).ops.empty());
      ASSERT_FALSE(d.os.seek_insert_pos(obj, acc + 1, units, c));
      // Every element's insert op: units before it, and whether it counts.
      std::uint64_t before = 0;
      // The order includes deleted elements. They have no visible ops and so add no width, but
      // looking them up must still give the number of units before them.
      for (ElemId e : d.m.order[obj]) {
        auto found = d.os.seek_list_opid(obj, e.id, units, c);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->index, before);
        const auto* op = d.m.find(e.id);
        auto v = d.m.elem_ops(obj, e, c);
        bool want_visible;
        // What counts as visible depends on the way of asking. At a clock or in text units, the
        // insert op itself has to be visible. By elements in the present, it also has to be the
        // winner, so an insert op that loses a conflict counts as not visible there.
        if (c || units) {
          want_visible = d.m.visible(*op, c);
        } else {
          want_visible = !v.empty() && v.back()->id == e.id;
        }
        ASSERT_EQ(found->visible, want_visible);
        if (!v.empty()) before += d.m.width_of(*v.back(), units);
      }
    }
  }

  // The object counts as visible only if the op that made it wins its key or element. A
  // conflicting op that merely remains visible beside the winner is not enough.
  void check_parent(const ObjId& obj, const Clock* c) {
    auto p = d.os.parent_object(obj, c);
    const auto* creator = d.m.find(obj.id);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->obj, creator->obj);
    std::vector<const test::ModelOp*> group;
    if (auto* k = std::get_if<std::string>(&creator->key)) {
      ASSERT_EQ(p->prop, Prop(*k));
      group = d.m.key_ops(creator->obj, *k, c);
    } else {
      group = d.m.elem_ops(creator->obj, test::Model::elem_of(*creator), c);
    }
    ASSERT_EQ(p->visible, !group.empty() && group.back()->id == creator->id);
  }

  // Sequences have their length compared within check_seq, maps here. The root is left out of the
  // parent check because no op made it.
  void check_all(const Clock* c) {
    for (const auto& [obj, typ] : d.m.objects) {
      if (is_sequence(typ)) {
        check_seq(obj, c);
      } else {
        check_map(obj, c);
        ASSERT_EQ(d.os.length(obj, c), d.m.length(obj, c));
      }
      if (!obj.is_root()) check_parent(obj, c);
    }
  }
};

class OpSetDifferential : public ::testing::TestWithParam<TextEncoding> {};

TEST_P(OpSetDifferential, MatchesTheNaiveModel) {
  // The seed depends on the encoding, so each instance runs its own sequence and repeats it
  // exactly on the next run.
  std::mt19937 rng(7 + static_cast<int>(GetParam()));
  Driver d(GetParam());
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  Checker check{d, rng, {"a", "b", "ab", "c"}};
  // The fourth entry is two code points, e and a combining accent, that form one grapheme, so the
  // encodings disagree on its width.
  const char* chars[] = {"x", "\xC3\xA9", "\xF0\x9F\x98\x80", "e\xCC\x81", "q"};
  // Lowered before use, so each new actor sorts before the existing ones by bytes while it joins
  // last in the table: 0x7F, then 0x7E, and so on.
  std::uint8_t low = 0x80;
  for (int step = 0; step < 260; ++step) {
    // Object ids follow the actor table, so take them afresh from the model every step.
    std::vector<ObjId> maps, lists, texts;
    for (const auto& [obj, typ] : d.m.objects)
      (typ == ObjType::List ? lists : typ == ObjType::Text ? texts : maps).push_back(obj);
    if (rng() % 5 == 0) d.actor = rng() % d.os.actors().size();
    const int what = rng() % 100;
    if (what < 3) {
      d.add_actor(ActorId(std::vector<std::uint8_t>{--low}));
    } else if (what < 20) {
      // There is always a map to choose, the root, so the remainder is never taken by zero. Lists
      // and texts may not exist yet and are tested for being empty.
      const ObjId m = maps[rng() % maps.size()];
      const auto& k = check.keys[rng() % check.keys.size()];
      const int kind = rng() % 6;
      if (kind < 3) {
        d.put(m, k, {}, kind == 0 ? ObjType::Map : kind == 1 ? ObjType::List : ObjType::Text);
      } else if (kind == 3) {
        d.put(m, k, S::counter(rng() % 10));
      } else {
        // A third of these puts leave the older values in place, which creates the conflicts.
        d.put(m, k, S::int_(step), std::nullopt, rng() % 3 != 0);
      }
    } else if (what < 28) {
      d.del(maps[rng() % maps.size()], check.keys[rng() % check.keys.size()]);
    } else if (what < 36) {
      // The cast comes before the subtraction: the generator is unsigned, and taking 3 from a
      // smaller remainder would wrap. The amounts run from -3 to 3.
      d.increment(maps[rng() % maps.size()], check.keys[rng() % check.keys.size()],
                  static_cast<int>(rng() % 7) - 3);
    } else if (what < 60 && !lists.empty()) {
      const ObjId l = lists[rng() % lists.size()];
      const auto len = d.os.length(l);
      const int kind = rng() % 4;
      if (kind == 0 && len > 0) {
        d.delete_at(l, rng() % len, false);
      } else if (kind == 1 && len > 0) {
        d.set_at(l, rng() % len, S::int_(step));
      } else {
        d.insert_at(l, rng() % (len + 1), S::uint(step), false);
      }
    } else if (!texts.empty()) {
      const ObjId t = texts[rng() % texts.size()];
      auto elems = d.m.visible_elems(t, true, nullptr);
      // Edits fall on element boundaries only. Widths 1 and 4 give the bounds 0, 1, 5: a delete
      // takes one of the first two, an insert may take the last as well, which appends.
      std::vector<std::uint64_t> bounds{0};
      for (auto& [e, w] : elems) bounds.push_back(bounds.back() + w);
      if (rng() % 3 == 0 && elems.size() > 0) {
        d.delete_at(t, bounds[rng() % elems.size()], true);
      } else {
        d.insert_at(t, bounds[rng() % bounds.size()], S(chars[rng() % 5]), true);
      }
    }
    ASSERT_NO_FATAL_FAILURE(check.check_all(nullptr)) << "step " << step;
    if (step % 5 == 0) {
      const Clock c = check.random_clock();
      ASSERT_NO_FATAL_FAILURE(check.check_all(&c)) << "clock at step " << step;
      Clock full(d.os.actors().size());
      // Covers whatever the actors wrote, so this check reads the present state along the path for
      // clocks.
      for (std::size_t a = 0; a < full.size(); ++a) full.cover_actor(a);
      ASSERT_NO_FATAL_FAILURE(check.check_all(&full)) << "full clock at step " << step;
    }
  }
  // The run reached nested sequences of some length, several actors and conflicts.
  std::uint64_t longest = 0;
  for (const auto& [obj, typ] : d.m.objects)
    if (is_sequence(typ)) longest = std::max(longest, d.m.length(obj, nullptr));
  // Guards against a run that passes because it reached nothing worth comparing.
  EXPECT_GT(longest, 5u);
  EXPECT_GT(d.os.actors().size(), 2u);
}

// Keys and elements written thousands of times by three writers, so that their hidden rows
// run over many slabs: overwrites of some values only (conflicts left among old rows), deletes,
// counters overwritten between their increments. Reads now pass the hidden rows by the visible
// column and must find what the model finds, as must reads at clocks, which walk every row.
TEST(OpSetDifferential, LongKeyHistoriesMatchTheNaiveModel) {
  std::mt19937 rng(11);
  Driver d(TextEncoding::UnicodeCodePoint);
  // Joining out of byte order makes index and rank differ, so ties between equal counters show
  // whether the bytes decide.
  for (std::uint8_t a : {0x30, 0x10, 0x20}) d.add_actor(ActorId(std::vector<std::uint8_t>{a}));
  Checker check{d, rng, {"n", "t"}};
  const ObjId list{d.put(ObjId::root(), "l", {}, ObjType::List)};
  for (int i = 0; i < 3; ++i) d.insert_at(list, 0, S::int_(i), false);
  std::size_t key_conflicts = 0, elem_conflicts = 0;  // seen at the checks
  for (int step = 0; step < 3000; ++step) {
    d.actor = rng() % 3;
    const int what = rng() % 100;
    if (what < 45) {
      d.put(ObjId::root(), "t", S::int_(step), std::nullopt, rng() % 4 != 0);
    } else if (what < 50) {
      d.del(ObjId::root(), "t");
    } else if (what < 60) {
      d.put(ObjId::root(), "n", S::counter(step), std::nullopt, rng() % 3 != 0);
    } else if (what < 75) {
      d.increment(ObjId::root(), "n", static_cast<int>(rng() % 7) - 3);
    } else if (what < 78) {
      d.del(ObjId::root(), "n");
    } else {
      // The list is overwritten but never shortened, so its length stays 3 and the remainder is
      // safe to take.
      d.set_at(list, rng() % d.os.length(list), S::int_(step), rng() % 4 != 0);
    }
    // Checks run after every hundredth step, 30 times in all, with long stretches of edits between
    // them.
    if (step % 100 != 99) continue;
    ASSERT_NO_FATAL_FAILURE(check.check_all(nullptr)) << "step " << step;
    const Clock c = check.random_clock();
    ASSERT_NO_FATAL_FAILURE(check.check_all(&c)) << "clock at step " << step;
    for (const auto& k : check.keys) key_conflicts += d.m.key_ops(ObjId::root(), k, nullptr).size() > 1;
    for (std::uint64_t i = 0; i < d.os.length(list); ++i)
      elem_conflicts += d.os.seek_ops_by_index(list, i, false).ops.size() > 1;
  }
  // The range spans hidden rows as well as visible ones. About 45 of 100 steps put to "t", some
  // 1350 rows in 3000 steps, so the history is far longer than what a read returns.
  const RowRange t = d.os.seek_ops_by_map_key(ObjId::root(), "t").range;
  EXPECT_GT(t.end - t.start, 1000u);
  EXPECT_GT(key_conflicts, 0u);
  EXPECT_GT(elem_conflicts, 0u);
}

// Ids found together agree with ids found one by one, in a text two writers typed into at
// scattered places and exchanged by turns (their counters interleave along the rows, so
// no slab can be skipped by its bounds), with ids asked for twice and ids no row has.
TEST(OpSet, FindOpIdsAgreesWithOneByOneSearches) {
  AutoCommit a = AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{0x01}));
  const ExId text = *a.put_object(ExId(), "text", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, std::string(3000, 'x')));
  a.commit();
  AutoCommit b = a.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x02}));
  std::mt19937_64 rng(17);
  for (int round = 0; round < 6; ++round) {
    for (AutoCommit* doc : {&a, &b}) {
      for (int k = 0; k < 150; ++k) {
        const std::size_t at = rng() % (doc->length(text) + 1);
        ASSERT_TRUE(doc->splice_text(text, at, 0, std::string(1 + rng() % 3, 'y')));
        if (k % 10 == 0) {
          ASSERT_TRUE(doc->splice_text(text, rng() % doc->length(text), 1, ""));
        }
        doc->commit();
      }
    }
    // Merging both ways gives the two writers the same text before the next round, so later edits
    // land among each other's.
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
  }
  const OpSet& os = a.document().op_set();
  std::vector<OpId> all;
  OpIdIter rows = os.op_id_iter({0, os.len()});
  while (auto id = rows.next()) all.push_back(*id);
  // At least 3000 + 6 * 2 * 150 = 4800 characters were inserted, and deleted ones keep their rows.
  ASSERT_GT(all.size(), 4000u);
  ASSERT_GT(os.cols().id_ctr.slabs().len(), 8u);
  // Counters start at 1 and only two actors exist, so counter 0 and actor index 7 match no row.
  const std::vector<OpId> absent{OpId{0, 0}, OpId{5000000, 0}, OpId{3, 7}, OpId{all.back().counter + 1, 1}};
  for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{300}, all.size()}) {
    std::vector<OpId> asked;
    for (std::size_t k = 0; k < size; ++k) asked.push_back(all[rng() % all.size()]);
    asked.insert(asked.end(), absent.begin(), absent.end());
    asked.push_back(asked.front());
    // Shuffling separates the order of asking from the order of rows: result k must belong to the
    // id asked at k, for repeated and absent ids too.
    std::shuffle(asked.begin(), asked.end(), rng);
    const auto found = os.find_op_ids(asked);
    ASSERT_EQ(found.size(), asked.size());
    for (std::size_t k = 0; k < asked.size(); ++k) {
      ASSERT_EQ(found[k], os.find_op_id(asked[k])) << asked[k].counter << "@" << asked[k].actor << " of " << size;
    }
  }
  EXPECT_TRUE(os.find_op_ids({}).empty());
}

INSTANTIATE_TEST_SUITE_P(Encodings, OpSetDifferential,
                         ::testing::Values(TextEncoding::UnicodeCodePoint,
                                           TextEncoding::Utf8CodeUnit,
                                           TextEncoding::Utf16CodeUnit,
                                           TextEncoding::GraphemeCluster));

}  // namespace
}  // namespace plait
