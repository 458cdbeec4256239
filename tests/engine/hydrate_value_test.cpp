// Applying patches to hydrated values: what each kind of value accepts, and that a failing
// patch leaves the value as it was.
#include "plait/engine/hydrate/value.h"

#include <gtest/gtest.h>

#include "plait/engine/hydrate/hydrate.h"
#include "tests/engine/op_set_driver.h"

namespace plait::hydrate {
namespace {

using S = plait::ScalarValue;
namespace act = patches::action;
constexpr auto kEnc = TextEncoding::UnicodeCodePoint;

// The id is a default one: the expectations here look at values and conflict flags, not at ids.
patches::ValueWithId val(plait::Value v) { return {std::move(v), ExId()}; }
patches::InsertedValue ins(plait::Value v, bool conflict = false) { return {std::move(v), ExId(), conflict}; }

ConcreteTextValue text(std::string_view s, TextEncoding enc = kEnc) { return ConcreteTextValue(s, enc); }

List list_of(std::initializer_list<std::int64_t> xs) {
  List l;
  for (auto x : xs) l.push(Value(S::int_(x)), false);
  return l;
}

// apply() returns an error or nothing, so EXPECT_FALSE means the patch was accepted. The counter
// goes from 1 to 5, an object put by type alone starts out as an empty text in the given encoding,
// and deleting an absent key is no error. Only "n" is left at the end.
TEST(HydrateMap, AppliesPutsDeletesAndIncrements) {
  Map m;
  EXPECT_FALSE(m.apply(kEnc, act::PutMap{"n", val(plait::Value(S::counter(1))), false}));
  EXPECT_FALSE(m.apply(kEnc, act::PutMap{"obj", val(plait::Value(ObjType::Text)), true}));
  EXPECT_FALSE(m.apply(kEnc, act::Increment{Prop("n"), 4}));
  EXPECT_EQ(m.get("n")->value->scalar()->as_counter().current, 5);
  EXPECT_EQ(*m.get("obj")->value, Value::text(kEnc, ""));
  EXPECT_TRUE(m.get("obj")->conflict);
  EXPECT_FALSE(m.apply(kEnc, act::DeleteMap{"absent"}));
  EXPECT_FALSE(m.apply(kEnc, act::DeleteMap{"obj"}));
  EXPECT_EQ(m.entries().size(), 1u);
}

// Each refusal has its own error: a missing key, a value that is not a counter, an index where a
// key belongs, and an action that maps do not take. The copy in kept shows that none of them
// changed the map.
TEST(HydrateMap, RejectsWhatAMapCannotTake) {
  Map m;
  m.insert("s", Value(S::str("x")), false);
  const Map kept = m;
  EXPECT_EQ(m.apply(kEnc, act::Increment{Prop("nope"), 1})->message(), "invalid key nope for map");
  EXPECT_EQ(m.apply(kEnc, act::Increment{Prop("s"), 1})->message(), "increment of a non-counter");
  EXPECT_EQ(m.apply(kEnc, act::Increment{Prop(std::size_t{0}), 1})->kind(), HydrateError::Kind::InvalidMapOp);
  EXPECT_EQ(m.apply(kEnc, act::Conflict{Prop("s")})->message(), "invalid op applied to map");
  EXPECT_EQ(m, kept);
}

// The list goes from 1 2 3 to 1 2 3 4 5, as an insert at index 3, the length, appends. Index 0
// becomes a counter that reaches 2, and deleting two elements from index 1 leaves the counter, 4
// and 5. The 5 keeps the conflict flag its patch brought.
TEST(HydrateList, AppliesSequenceEdits) {
  List l = list_of({1, 2, 3});
  EXPECT_FALSE(l.apply(kEnc, act::Insert{3, {ins(plait::Value(S::int_(4))), ins(plait::Value(S::int_(5)), true)}}));
  EXPECT_FALSE(l.apply(kEnc, act::Insert{0, {}}));
  EXPECT_FALSE(l.apply(kEnc, act::PutSeq{0, val(plait::Value(S::counter(0))), false}));
  EXPECT_FALSE(l.apply(kEnc, act::Increment{Prop(std::size_t{0}), 2}));
  EXPECT_FALSE(l.apply(kEnc, act::DeleteSeq{1, 2}));
  List want;
  want.push(Value(S::counter(2)), false);
  want.push(Value(S::int_(4)), false);
  want.push(Value(S::int_(5)), true);
  EXPECT_EQ(l, want);
}

TEST(HydrateList, RejectsEditsBeyondTheEndAndLeavesTheListAlone) {
  List l = list_of({1, 2});
  const List kept = l;
  // The bounds for a list of two: a put needs an index below 2, while an insert is refused only
  // from 3 on. A delete that runs over the end names its start, so 1 with length 2 reports index
  // 1, and a start of 5 is refused even when nothing is to be deleted.
  const std::vector<std::pair<patches::PatchAction, std::string>> cases = {
      {act::PutSeq{2, val(plait::Value(S::int_(0))), false}, "invalid index 2 for sequence"},
      {act::Insert{3, {ins(plait::Value(S::int_(0)))}}, "invalid index 3 for sequence"},
      {act::DeleteSeq{1, 2}, "invalid index 1 for sequence"},
      {act::DeleteSeq{5, 0}, "invalid index 5 for sequence"},
      {act::Increment{Prop(std::size_t{0}), 1}, "increment of a non-counter"},
      {act::Increment{Prop("k"), 1}, "invalid op appied to list"},
      {act::Mark{{}}, "invalid op appied to list"},
      {act::DeleteMap{"k"}, "invalid op appied to list"},
  };
  for (const auto& [action, message] : cases) {
    auto err = l.apply(kEnc, action);
    ASSERT_TRUE(err) << message;
    EXPECT_EQ(err->message(), message);
    EXPECT_EQ(l, kept) << message;
  }
}

// "ace" becomes "abce", then "abcde", and losing two units at the front leaves "cde".
TEST(HydrateText, SplicesAndDeletesUnits) {
  Text t(kEnc, "ace");
  EXPECT_FALSE(t.apply(act::SpliceText{1, text("b"), std::nullopt}));
  EXPECT_FALSE(t.apply(act::SpliceText{3, text("d"), std::nullopt}));
  EXPECT_FALSE(t.apply(act::DeleteSeq{0, 2}));
  EXPECT_EQ(t.to_string(), "cde");

  const Text kept = t;
  // The encodings must match even for "x", which has length 1 in both.
  EXPECT_EQ(t.apply(act::SpliceText{0, text("x", TextEncoding::Utf8CodeUnit), std::nullopt})->message(),
            "invalid encoding for text value");
  // The text has three units, so 4 is one past the last place to insert, and deleting two units
  // from 2 would need a fourth.
  EXPECT_EQ(t.apply(act::SpliceText{4, text("x"), std::nullopt})->kind(), HydrateError::Kind::InvalidIndex);
  EXPECT_EQ(t.apply(act::DeleteSeq{2, 2})->kind(), HydrateError::Kind::InvalidIndex);
  EXPECT_EQ(t.apply(act::Mark{{}})->message(), "invalid op applied to map: Mark { marks: [] }");
  EXPECT_EQ(t.apply(act::DeleteMap{"k"})->kind(), HydrateError::Kind::InvalidTextOp);
  EXPECT_EQ(t, kept);
}

// Turning a hydrated map back into a plain value keeps only its type. Entries built from plain
// containers start without a conflict, and a Table hydrates as a map.
TEST(HydrateValue, ConversionsAndPlainValues) {
  const Value m(std::unordered_map<std::string, Value>{{"a", Value("x")}});
  EXPECT_EQ(m.to_value(), plait::Value(ObjType::Map));
  EXPECT_FALSE(m.as_map()->get("a")->conflict);
  const Value l(std::vector<Value>{Value(S::int_(1))});
  EXPECT_EQ(l.as_list()->len(), 1u);
  EXPECT_EQ(Value::from_value(plait::Value(ObjType::Table), kEnc), Value::map());
  EXPECT_EQ(Value(text("hi")).as_text()->to_string(), "hi");
  EXPECT_EQ(Value("s").debug(), "Scalar(Str(\"s\"))");
}

// Reads the same ops twice, once as they stand now and once through an older clock. The second put
// of "k" leaves the first one standing, so 2 wins with a conflict, while "once" has a single value
// and none.
TEST(HydrateFromOpSet, WinnersConflictsAndCounters) {
  test::Driver d(kEnc);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x01}));
  d.put(ObjId::root(), "k", S::int_(1));
  d.put(ObjId::root(), "k", S::int_(2), std::nullopt, false);
  d.put(ObjId::root(), "once", S::int_(3));
  d.put(ObjId::root(), "n", S::counter(5));
  // Has to be taken after the put of "n" and before its increment: through this clock the counter
  // reads 5 instead of 7, and the list made later is absent.
  const Clock before_inc = Clock::from_entries({d.counter});
  d.increment(ObjId::root(), "n", 2);
  const ObjId l{d.put(ObjId::root(), "l", {}, ObjType::List)};
  d.insert_at(l, 0, S::int_(1), false);
  d.delete_at(l, 0, false);
  const Value now = hydrate_map(d.os, ObjId::root(), nullptr);
  const Map& root = *now.as_map();
  EXPECT_EQ(*root.get("k")->value, Value(S::int_(2)));
  EXPECT_TRUE(root.get("k")->conflict);
  EXPECT_FALSE(root.get("once")->conflict);
  EXPECT_EQ(root.get("n")->value->scalar()->as_counter().current, 7);
  EXPECT_TRUE(root.get("l")->value->as_list()->is_empty());
  const Value then = hydrate_map(d.os, ObjId::root(), &before_inc);
  EXPECT_EQ(then.as_map()->get("n")->value->scalar()->as_counter().current, 5);
  EXPECT_FALSE(then.as_map()->get("l"));
}

}  // namespace
}  // namespace plait::hydrate
