/*
 * Reads keys, object ids and lists of op ids back out of several parallel columns, and pins which
 * combinations of nulls and values are legal. Layout encodes each column into one shared buffer
 * and returns its byte range; an iterator then gets the buffer and the ranges and joins one item
 * from each column per row. Errors name the column at fault, and their exact text is part of what
 * is checked.
 */
#include "plait/engine/columnar/column_ranges.h"

#include <gtest/gtest.h>

#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_encoder.h"

namespace plait {
namespace {

using storage::ByteRange;
using U = std::optional<std::uint64_t>;
using I = std::optional<std::int64_t>;
using S = std::optional<std::string>;

// Columns laid end to end in one buffer.
struct Layout {
  // Ranges are offsets into this buffer, so they stay right when a later add makes it reallocate.
  // The iterators are built after the last add.
  std::vector<std::uint8_t> data;
  template <class Enc, class Items>
  ByteRange add(const Items& items) {
    const std::size_t start = data.size();
    Enc e(data);
    for (const auto& v : items) e.append(v);
    e.finish();
    return {start, data.size()};
  }
};

// Folds the outcomes of next() into one text, so a table row can expect a value, the end or an
// error alike. An element id prints as counter@actor, such as 7@2.
std::string key_text(const column_range::ColumnNext<StoredKey>& k) {
  if (!k) return k.error().to_string();
  if (!*k) return "end";
  if (const auto* s = std::get_if<std::string>(&**k)) return "map " + *s;
  const auto& e = std::get<ElemId>(**k);
  return e.is_head() ? "head" : std::to_string(e.id.counter) + "@" + std::to_string(e.id.actor);
}

TEST(ColumnRanges, KeyCombinations) {
  struct Row {
    U actor;
    I counter;
    S string;
    const char* want;
  };
  // A key is either a string alone or an actor and counter together. Counter 0 means the head only
  // with actor 0 or a null actor; actor 3 with counter 0 is an error. The rows with 2^32 are one
  // past what 32 bits hold.
  const Row rows[] = {
      {{}, {}, "a", "map a"},
      {1, 3, "a", "invalid value in column key: too many values"},
      {1, {}, "a", "unexpected null in column counter"},
      {{}, 3, "a", "unexpected null in column actor"},
      {2, 7, {}, "7@2"},
      {2, -1, {}, "invalid value in column counter: negative value for counter"},
      {{}, 0, {}, "head"},
      {0, 0, {}, "head"},
      {3, 0, {}, "invalid value in column counter: element id with counter 0"},
      {{}, 5, {}, "unexpected null in column actor"},
      {4, {}, {}, "unexpected null in column counter"},
      {std::uint64_t{1} << 32, 5, {}, "invalid value in column actor: actor index out of range"},
      {1, std::int64_t{1} << 32, {}, "invalid value in column counter: counter out of range"},
  };
  for (const auto& r : rows) {
    Layout l;
    // A single null encodes to no bytes, so the null cells in the table also show that a spent
    // column reads as null while another still has items.
    const auto a = l.add<encoding::RleEncoder<std::uint64_t>>(std::vector<U>{r.actor});
    const auto c = l.add<encoding::DeltaEncoder>(std::vector<I>{r.counter});
    const auto s = l.add<encoding::RleEncoder<std::string>>(std::vector<S>{r.string});
    column_range::KeyIter it(l.data, a, c, s);
    EXPECT_EQ(key_text(it.next()), r.want) << r.want;
  }
  // With the actor and counter columns absent, strings read as map keys until they end.
  Layout l;
  const auto s = l.add<encoding::RleEncoder<std::string>>(std::vector<S>{"x", "y"});
  column_range::KeyIter it(l.data, {}, {}, s);
  EXPECT_EQ(key_text(it.next()), "map x");
  EXPECT_EQ(key_text(it.next()), "map y");
  EXPECT_EQ(key_text(it.next()), "end");
}

TEST(ColumnRanges, ObjectIds) {
  Layout l;
  // Read in pairs with the counters below: both null is the root, (1, 4) is an object, and a null
  // on one side only is an error. Unlike in a key, counter 0 gives the root even with actor 2. A
  // failed row still consumes its items, so the following rows stay aligned.
  const auto a = l.add<encoding::RleEncoder<std::uint64_t>>(std::vector<U>{{}, 1, 5, {}, 2});
  const auto c = l.add<encoding::RleEncoder<std::uint64_t>>(std::vector<U>{{}, 4, {}, 9, 0});
  column_range::ObjIdIter it(l.data, a, c);
  EXPECT_TRUE(it.next()->is_root());
  EXPECT_EQ(*it.next(), (ObjId{OpId{4, 1}}));
  EXPECT_EQ(it.next().error().to_string(), "unexpected null in column counter");
  EXPECT_EQ(it.next().error().to_string(), "unexpected null in column actor");
  EXPECT_TRUE(it.next()->is_root());
  EXPECT_TRUE(it.next()->is_root());  // ended columns keep reading as the root
  column_range::ObjIdIter absent(l.data, {}, {});
  EXPECT_TRUE(absent.next()->is_root());
}

TEST(ColumnRanges, OpIdLists) {
  Layout l;
  // The counts split the other two columns: the first list takes (5, 0) and (6, 1), the second
  // nothing. The third wants three ids but only (9, 1) is left, so it fails on the missing actor.
  const auto num = l.add<encoding::RleEncoder<std::uint64_t>>(std::vector<U>{2, 0, 3});
  const auto actor = l.add<encoding::RleEncoder<std::uint64_t>>(std::vector<U>{0, 1, 1});
  const auto counter = l.add<encoding::DeltaEncoder>(std::vector<I>{5, 6, 9});
  OpIdListIter it(l.data, num, actor, counter);
  EXPECT_EQ(**it.next(), (std::vector<OpId>{{5, 0}, {6, 1}}));
  EXPECT_TRUE((*it.next())->empty());
  auto short_list = it.next();
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error().to_string(), "unexpected null in column actor");
  // The outer name goes in front of the one already recorded, so "actor" becomes "pred:actor".
  EXPECT_EQ(std::move(short_list.error()).in_column("pred").to_string(),
            "unexpected null in column pred:actor");
}

}  // namespace
}  // namespace plait
