// Byte examples and edge cases of building, reading, splicing, saving and seeking columns.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "strata/column_data.h"
#include "strata/rle.h"
#include "strata/value_meta.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;
using U64 = RleCursor<64, uint64_t>;
using Str = RleCursor<128, std::string_view>;
using Meta = RleCursor<64, ValueMeta>;
using Opt = std::optional<uint64_t>;

// A column made of the given slabs, each given by its bytes, as splices and loads leave them.
template <class C>
ColumnData<C> column_of_slabs(std::initializer_list<std::string_view> slab_hex) {
  std::vector<Slab> slabs;
  uint64_t len = 0;
  for (std::string_view h : slab_hex) {
    ByteVec bytes = hex(h);
    // The cursor starts afresh for each slab, so the item count and the weight cover that slab
    // alone. The weight is read from the cursor after the loop, once it has passed the last run.
    C cursor{};
    uint64_t items = 0;
    Acc acc = 0;
    while (auto run = ColumnCursor<C>::next_run(cursor, bytes)) items += run->count;
    acc = cursor.acc;
    // The bytes are moved into the slab only here, because the loop above still reads them.
    slabs.emplace_back(std::move(bytes), items, acc, 0);
    len += items;
  }
  // The loop gathers no minimum or maximum, so they are worked out here, before the slabs are
  // moved into the column.
  ColumnCursor<C>::recompute_min_max(slabs);
  return ColumnData<C>::from_loaded(LoadedColumn{std::move(slabs), len});
}

template <class C>
std::string saved(const ColumnData<C>& column) {
  ByteVec out;
  column.save_to(out);
  return to_hex(out);
}

// Expands the runs into single items. The iterator answers an optional of an optional: the outer
// one is empty at the end of the column, the inner one for a null item, so a null does not stop
// the loop.
std::vector<Opt> items(const ColumnData<U64>& column) {
  std::vector<Opt> out;
  auto it = column.iter();
  while (auto item = it.next()) out.push_back(*item);
  return out;
}

TEST(ColumnSave, RunsMeetingAtSlabEdgesAreJoined) {
  struct Case {
    std::initializer_list<std::string_view> slabs;
    std::string_view want;
  };
  // A run opens with a signed count. Above 0 it repeats one value, so 02 05 and 03 05 join as 05
  // 05. Below 0 it is a literal run: 7E is -2 and 7C is -4. A count of 0 opens a run of nulls
  // whose length follows. In the third case the literal's last 3 equals the next slab's value, so
  // it leaves the literal, which shrinks from 7D to 7E, and the repeat grows from 02 to 03.
  const Case cases[] = {
      {{"02 05", "03 05"}, "05 05"},
      {{"7E 01 02", "7E 03 04"}, "7C 01 02 03 04"},
      {{"7D 01 02 03", "02 03"}, "7E 01 02 03 03"},
      {{"00 02", "00 03 02 05"}, "00 05 02 05"},
      {{"02 05 7D 01 02 03", "7D 04 05 06 02 07"}, "02 05 7A 01 02 03 04 05 06 02 07"},
      {{"7E 01 02 00 01 7E 03 04", "7E 05 06"}, "7E 01 02 00 01 7C 03 04 05 06"},
      // A slab's interior is copied as it stands, even where it is not canonical.
      {{"01 05 01 06 01 07", "02 08"}, "7F 05 01 06 7F 07 02 08"},
      {{"00 05", "00 03"}, "00 08"},
      {{"7F 01", "7F 02", "7F 03"}, "7D 01 02 03"},
      {{"7F 01", "7E 02 03", "02 03"}, "7E 01 02 03 03"},
      // Runs of no items (which stored bytes may hold) at a slab's ends carry nothing.
      {{"00 00 02 05 7F 06 03 07 00 00 00 00", "7F 08"}, "02 05 7F 06 03 07 7F 08"},
      // ... and inside a slab they end the literal run before them.
      {{"7F 09", "7D 01 02 03 00 00 7E 04 05"}, "7C 09 01 02 03 00 00 7E 04 05"},
  };
  for (const Case& c : cases) {
    auto column = column_of_slabs<U64>(c.slabs);
    EXPECT_EQ(saved(column), c.want);
    // Loading the expected bytes and comparing items shows that joining the runs changed the
    // encoding and not the values.
    auto reloaded = ColumnData<U64>::load(hex(c.want));
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(items(*reloaded), items(column));
  }
}

TEST(ColumnSave, ASingleSlabIsWrittenAsItStands) {
  // With no slab edge to join, even odd encodings stay: 02 05 03 05 is not merged into 05 05, and
  // the one-item repeat 01 05 does not become the literal 7F 05.
  for (std::string_view stored : {"03 05", "02 05 03 05", "01 05"}) {
    auto column = ColumnData<U64>::load(hex(stored));
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(saved(*column), stored);
  }
}

TEST(ColumnSave, ALongLiteralRunCutByTheLoadIsSavedAsOneRun) {
  // The count takes two bytes: B8 gives the low seven bits 56 and 7E the next seven, 126 * 128 =
  // 16128. Their sum 16184 less 2^14 is -200. The values stay below 100, so each takes one byte,
  // and no two neighbours are equal.
  ByteVec stored = {0xB8, 0x7E};  // a literal run of 200 values
  for (int i = 0; i < 200; ++i) stored.push_back(static_cast<uint8_t>(i % 100));
  auto column = ColumnData<U64>::load(stored);
  ASSERT_TRUE(column.has_value());
  // Without this cut the save would have no slab edges to join and the comparison below would
  // prove little.
  EXPECT_GT(column->slabs().len(), 1u);
  ByteVec out;
  column->save_to(out);
  EXPECT_EQ(out, stored);
}

TEST(ColumnSave, SavingAppendsAndAnswersTheRange) {
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{5, 5});
  ByteVec out = {0xAA};
  auto range = column.save_to(out);
  // The range counts from the start of the output and excludes its end: one byte was there before,
  // and two were added.
  EXPECT_EQ(range, (ByteRange{1, 3}));
  EXPECT_EQ(to_hex(out), "AA 02 05");

  ColumnData<U64> empty;
  // A column without items writes nothing, so the range is empty and stands at the current end, 3.
  EXPECT_EQ(empty.save_to(out), (ByteRange{3, 3}));
}

TEST(ColumnSave, AllNullColumnsAreLeftOut) {
  ByteVec out;
  // Seven nulls write nothing here, which is also why the next range starts at 0. As soon as one
  // value is present the nulls are written too: 00 01 for the null, 7F 03 for the 3.
  EXPECT_EQ(ColumnData<U64>::new_null(7).save_to_unless_empty(out), (ByteRange{0, 0}));
  auto some = ColumnData<U64>::from_values(std::vector<Opt>{std::nullopt, 3});
  EXPECT_EQ(some.save_to_unless_empty(out), (ByteRange{0, 4}));
  EXPECT_EQ(to_hex(out), "00 01 7F 03");

  // A column with no items counts as all null as well.
  EXPECT_TRUE(ColumnData<U64>().is_all_null());
  EXPECT_TRUE(ColumnData<U64>::load(hex("00 05"))->is_all_null());
  EXPECT_FALSE(some.is_all_null());
}

TEST(ColumnBuild, FromValuesAndNulls) {
  auto empty = ColumnData<U64>::from_values(std::vector<Opt>{});
  EXPECT_EQ(empty.len(), 0u);
  // Even an empty column keeps a slab, which gives later splices a place to work on.
  EXPECT_GE(empty.slabs().len(), 1u);
  EXPECT_FALSE(empty.iter().next().has_value());

  auto same = ColumnData<U64>::from_values(std::vector<Opt>(100, 9));
  EXPECT_EQ(same.slabs().len(), 1u);
  // 100 is 0x64, whose bit 6 is the sign bit in a one-byte signed count, so a second byte 00 is
  // needed to keep the count positive.
  EXPECT_EQ(saved(same), "E4 00 09");

  // Distinct values cannot share a repeat run, so they need about a byte apiece and the column is
  // cut, while the 100 equal values above fit in one slab.
  std::vector<Opt> distinct;
  for (uint64_t i = 0; i < 100; ++i) distinct.push_back(i);
  auto cut = ColumnData<U64>::from_values(distinct);
  EXPECT_EQ(cut.len(), 100u);
  EXPECT_GT(cut.slabs().len(), 1u);
  for (auto it = cut.slabs().iter(); const Slab* s = it.next();) EXPECT_LE(s->byte_len(), 66u);

  auto big = ColumnData<U64>::from_values(std::vector<Opt>{0, uint64_t{1} << 32, 3});
  // The weight is 0 + 0 + 3, as 2^32 adds nothing. Neither 0 nor 2^32 enters the minimum or
  // maximum, so both of those are 3.
  EXPECT_EQ(big.slabs().weight().acc, 3u);
  EXPECT_EQ(big.slabs().weight().min, 3u);
  EXPECT_EQ(big.slabs().weight().max, 3u);

  auto nulls = ColumnData<U64>::new_null(5);
  EXPECT_EQ(saved(nulls), "00 05");
  EXPECT_EQ(ColumnData<U64>::new_null(0).slabs().len(), 1u);
}

TEST(ColumnRead, PointLookupsAndWeights) {
  const uint64_t big = uint64_t{1} << 40;
  // The items weigh 3, 5, 0 and 7, because 2^40 is too large to carry weight. The weight before
  // index 3 is therefore 3 + 5 + 0 = 8.
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{3, 5, big, 7});
  auto looked = column.lookup_acc(3);
  ASSERT_TRUE(looked.has_value());
  EXPECT_EQ(looked->item, Opt(7));
  EXPECT_EQ(looked->acc, 8u);
  EXPECT_EQ(looked->index, 3u);
  // The weight covers the items from the first index up to but not including the second, here 5 +
  // 0, and comes with the item at the second index.
  EXPECT_EQ(column.acc_between(1, 3), (std::pair<Acc, Opt>{5, 7}));
  // An end beyond the column is cut to its length: items 2 and 3 weigh 0 + 7, and no item stands
  // at index 100.
  EXPECT_EQ(column.acc_between(2, 100), (std::pair<Acc, Opt>{big == 0 ? 0 : 7, std::nullopt}));

  EXPECT_FALSE(column.get(4).has_value());
  auto with_null = ColumnData<U64>::from_values(std::vector<Opt>{1, std::nullopt});
  // A stored null and an index past the end differ: the first gives a filled outer optional with
  // an empty inner one, the second an empty outer one.
  ASSERT_TRUE(with_null.get(1).has_value());
  EXPECT_EQ(*with_null.get(1), std::nullopt);

  // A range whose start lies after its end yields nothing, and one that reaches past the column
  // ends with its last item.
  EXPECT_FALSE(column.iter_range(5, 3).next().has_value());
  auto all = column.iter_range(0, 1000);
  int n = 0;
  while (all.next()) ++n;
  EXPECT_EQ(n, 4);
}

TEST(ColumnRead, RunsAreClippedAtTheRangeAndContinueWhenItWidens) {
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{4, 4, 4, 4, 9});
  auto it = column.iter_range(1, 3);
  auto run = it.next_run();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->count, 2u);
  EXPECT_FALSE(it.next_run().has_value());
  // The iterator stopped at position 3 inside the run of four 4s. Raising its end lets it hand out
  // the rest of that run, one 4, before it comes to the 9.
  it.max = 5;
  run = it.next_run();
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->count, 1u);
  EXPECT_EQ(run->value, Opt(4));
}

TEST(ColumnRead, AdvanceByWeight) {
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{0, 0, 4, uint64_t{1} << 40, 2});
  auto it = column.iter();
  EXPECT_EQ(it.advance_acc(Acc{0}), 2u);  // passes the zero-weight items, stops on the 4
  EXPECT_EQ(it.next(), std::optional<Opt>(4));
  // The 4 has been taken, so the items left are 2^40, which weighs nothing, and 2. Both are
  // passed.
  EXPECT_EQ(it.advance_acc(Acc{1000}), 2u);  // beyond all weight: to the end
  EXPECT_FALSE(it.next().has_value());

  // A signed amount below 0 passes no weight, only the zero-weight items ahead.
  auto signed_it = column.iter();
  EXPECT_EQ(signed_it.advance_acc(int32_t{-5}), 2u);
  EXPECT_EQ(signed_it.next(), std::optional<Opt>(4));
  EXPECT_EQ(signed_it.advance_acc(int64_t{1} << 40), 2u);
  EXPECT_FALSE(signed_it.next().has_value());

  auto seek = column.iter();
  // Moving to the current position is allowed and changes nothing.
  seek.advance_to(0);
  EXPECT_EQ(seek.pos, 0u);
  seek.advance_to(3);
  EXPECT_EQ(seek.next(), std::optional<Opt>(uint64_t{1} << 40));
}

TEST(ColumnSplice, AnswersTheWeightBeforeTheIndex) {
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{4, 6, 9, 1});
  // The answer is the weight ahead of the edit, 4 + 6 = 10. The removed 9 and the inserted 5 play
  // no part in it.
  EXPECT_EQ(column.splice(2, 1, std::vector<Opt>{5}), 10u);
  EXPECT_EQ(items(column), (std::vector<Opt>{4, 6, 5, 1}));

  auto wide = ColumnData<U64>::from_values(std::vector<Opt>{5, uint64_t{1} << 32, 7});
  EXPECT_EQ(wide.splice(2, 0, std::vector<Opt>{1}), 5u);

  // A word holds the length above its low four bits and the type in them. The length is the
  // weight, so these two items weigh 3 + 8 = 11.
  auto meta = ColumnData<Meta>::from_values(
      std::vector<std::optional<ValueMeta>>{ValueMeta{3 << 4 | 6}, ValueMeta{8 << 4 | 6}});
  EXPECT_EQ(meta.splice(2, 0, std::vector<std::optional<ValueMeta>>{ValueMeta{1 << 4}}), 11u);
}

TEST(ColumnSplice, AnEmptyEditChangesNothingAndStillAnswersTheWeight) {
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{4, 6, 9});
  const std::vector<Opt> none;
  EXPECT_EQ(column.splice(2, 0, none), 10u);
  // An index equal to the length is valid and gives the weight of the whole column, 4 + 6 + 9 =
  // 19.
  EXPECT_EQ(column.splice(3, 0, none), 19u);
  EXPECT_EQ(column.splice(0, 0, none), 0u);
  EXPECT_EQ(items(column), (std::vector<Opt>{4, 6, 9}));
  ColumnData<U64> empty;
  EXPECT_EQ(empty.splice(0, 0, none), 0u);
}

TEST(ColumnSplice, EmptyingASlabRemovesItsItems) {
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{1, 1, 1});
  column.splice(0, 3, std::vector<Opt>{});
  EXPECT_EQ(column.len(), 0u);
  // The last slab stays in the column although it is empty, and the splice below fills it again.
  EXPECT_EQ(column.slabs().len(), 1u);
  EXPECT_TRUE(items(column).empty());
  column.splice(0, 0, std::vector<Opt>{8});
  EXPECT_EQ(items(column), (std::vector<Opt>{8}));

  // In a column of several slabs the emptied slab leaves the tree.
  std::vector<Opt> many;
  for (uint64_t i = 0; i < 100; ++i) many.push_back(i);
  auto cut = ColumnData<U64>::from_values(many);
  auto at = cut.slab_at(0);
  // The length and the slab count are read before the splice, because the slab that was looked up
  // leaves the tree with it.
  const uint64_t first = at.slab->len();
  const uint64_t slabs = cut.slabs().len();
  cut.splice(0, first, std::vector<Opt>{});
  EXPECT_EQ(cut.len(), 100 - first);
  EXPECT_EQ(cut.slabs().len(), slabs - 1);
  // Each value equals its old index, so the item now at 0 is the one that stood just after the
  // removed slab.
  EXPECT_EQ(cut.get(0), std::optional<Opt>(first));
}

TEST(ColumnSplice, AppendingPastTheByteTargetCutsSlabs) {
  ColumnData<U64> column;
  std::vector<Opt> distinct;
  for (uint64_t i = 0; i < 100; ++i) distinct.push_back(i);
  // One splice brings in far more than a slab holds, so it has to cut its new items into several
  // slabs. The answer is 0, as nothing stands before index 0.
  EXPECT_EQ(column.splice(0, 0, distinct), 0u);
  EXPECT_EQ(column.len(), 100u);
  EXPECT_GT(column.slabs().len(), 1u);
  EXPECT_EQ(items(column), distinct);
}

TEST(ColumnSpliceDeath, BrokenCallsStopTheProcess) {
  // Each death check runs its call in a child process, so the column and the iterator are
  // unchanged for the next one.
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{1, 2});
  EXPECT_DEATH(column.splice(3, 0, std::vector<Opt>{1}), "index <= self.len");
  // Deleting one item at index 2 runs past the length 2. The empty pattern accepts whatever
  // message the process ends with.
  EXPECT_DEATH(column.splice(2, 1, std::vector<Opt>{1}), "");
  EXPECT_DEATH(column.acc_between(2, 1), "index1 <= index2");
  auto it = column.iter();
  // This step puts the position at 1, so the two calls below aim at a place behind it.
  it.next();
  EXPECT_DEATH(it.seek_range(0, 2), "range.start >= self.pos");
  EXPECT_DEATH(it.advance_to(0), "target >= self.pos");
}

TEST(ColumnSeek, SortedRangesAreSearchedByValue) {
  auto column = ColumnData<U64>::from_values(std::vector<Opt>{1, 1, 2, 2, 2, 3});
  using Range = std::pair<uint64_t, uint64_t>;
  struct Case {
    Opt wanted;
    std::optional<uint64_t> start, end;
    Range want;
  };
  // An absent value gives an empty range where it would be inserted: 4 gives 6, 6 and 0 gives 0,
  // 0. With bounds the match is clipped, so 2 within 3 to 5 gives 3, 5. Bounds past the end fall
  // back to the length, 6.
  const Case cases[] = {
      {2, {}, {}, {2, 5}},  {4, {}, {}, {6, 6}}, {0, {}, {}, {0, 0}},
      {2, 3, 5, {3, 5}},    {2, 0, 3, {2, 3}},   {1, 10, 20, {6, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(column.seek_to_value(c.wanted, c.start, c.end), c.want)
        << (c.wanted ? *c.wanted : 99);
  }

  // Nulls sort before values, so a search for null gives the leading three items.
  auto nulls_first = ColumnData<U64>::from_values(std::vector<Opt>{{}, {}, {}, 4, 4});
  EXPECT_EQ(nulls_first.seek_to_value(std::nullopt), (Range{0, 3}));
  EXPECT_EQ(nulls_first.seek_to_value(4), (Range{3, 5}));

  using T = std::optional<std::string_view>;
  auto text = ColumnData<Str>::from_values(std::vector<T>{"a", "ab", "b"});
  EXPECT_EQ(text.seek_to_value(T("ab")), (Range{1, 2}));
  // "aa" sorts after "a" and before "ab", which puts its empty range at 1.
  EXPECT_EQ(text.seek_to_value(T("aa")), (Range{1, 1}));
}

TEST(ColumnSeek, ManySlabsGiveWhatAScanGives) {
  std::vector<Opt> sorted;
  // Value 2v appears 1 + v % 3 times: 0 once, 2 twice, 4 three times, 6 once. That makes 600 items
  // up to 598, and the odd values are absent.
  for (uint64_t v = 0; v < 300; ++v) {
    for (uint64_t k = 0; k < 1 + v % 3; ++k) sorted.push_back(v * 2);
  }
  auto column = ColumnData<U64>::from_values(sorted);
  ASSERT_GT(column.slabs().len(), 8u);
  for (uint64_t w : {0u, 1u, 2u, 101u, 300u, 598u, 599u, 1000u}) {
    uint64_t first = std::lower_bound(sorted.begin(), sorted.end(), Opt(w)) - sorted.begin();
    uint64_t last = std::upper_bound(sorted.begin(), sorted.end(), Opt(w)) - sorted.begin();
    EXPECT_EQ(column.seek_to_value(Opt(w)), (std::pair<uint64_t, uint64_t>{first, last})) << w;
    // The iterator stands on the match afterwards.
    auto it = column.iter();
    auto [a, b] = it.seek_to_value(Opt(w));
    // The position is checked only for a value that is present; an absent one gives an empty
    // range.
    if (a < b) {
      EXPECT_EQ(it.pos, a);
      EXPECT_EQ(it.next(), std::optional<Opt>(w));
    }
    // And a sub-range search agrees with the scan limited to it.
    const uint64_t lo = 100, hi = 500;
    // A match outside the limits shrinks to an empty range at the nearer one: 0 stands at 0 to 1
    // in the full scan, which becomes 100, 100.
    EXPECT_EQ(column.seek_to_value(Opt(w), lo, hi),
              (std::pair<uint64_t, uint64_t>{std::clamp(first, lo, hi), std::clamp(last, lo, hi)}))
        << w;
  }
}

TEST(ColumnFind, EveryMatchingValueIsFoundWhateverItsAggregate) {
  const uint64_t big = uint64_t{1} << 33;
  std::vector<Opt> values;
  for (uint64_t i = 0; i < 400; ++i) {
    // The tests run in order, so index 77 gives 0 and not 2^33. This scatters values that stay out
    // of a slab's minimum and maximum, 0 and 2^33, among nulls and ordinary ones.
    values.push_back(i % 7 == 0 ? Opt(0) : i % 11 == 0 ? Opt(big) : i % 13 == 0 ? Opt() : Opt(i));
  }
  auto column = ColumnData<U64>::from_values(values);
  ASSERT_GT(column.slabs().len(), 4u);
  // A search that trusted the minimum and maximum alone would miss 0 and 2^33. 40 and 41 occur
  // once, each at its own index, and 5000 does not occur.
  for (uint64_t wanted : {uint64_t{0}, big, uint64_t{40}, uint64_t{41}, uint64_t{5000}}) {
    std::vector<uint64_t> want, got;
    for (uint64_t i = 0; i < values.size(); ++i)
      if (values[i] == Opt(wanted)) want.push_back(i);
    auto search = column.find_by_value(wanted);
    while (auto at = search.next()) got.push_back(*at);
    EXPECT_EQ(got, want) << wanted;
  }
}

TEST(ValueMetaColumn, LoadChecksEveryWord) {
  // Gives either the load's error text or the weight as text, so that one table can hold both
  // outcomes.
  auto load = [](uint64_t word) -> std::string {
    ByteVec bytes{0x7F};  // a literal run of one word
    write_uleb(bytes, word);
    auto loaded = ColumnData<Meta>::load(bytes);
    if (!loaded) return loaded.error().message();
    return "weighs " + std::to_string(loaded->slabs().weight().acc);
  };
  // The lengths step over the limit: 2^32 - 1 is accepted and 2^32 refused. In 0x30 the low four
  // bits are type 0 and the rest is length 3, which that type may not have.
  const struct {
    uint64_t word;
    std::string outcome;
  } cases[] = {
      {0x00, "weighs 0"},
      {0x13, "weighs 1"},
      {0x36, "weighs 3"},
      {(0xFFFFFFFFull << 4) | 7, "weighs 4294967295"},
      {(uint64_t{1} << 36) | 7,
       "invalid value for ValueMeta: length 4294967296 is 2^32 bytes or more"},
      {UINT64_MAX, "invalid value for ValueMeta: length 1152921504606846975 is 2^32 bytes or more"},
      {0x30, "invalid value for ValueMeta: type 0 holds no bytes but has length 3"},
      {0x12, "invalid value for ValueMeta: type 2 holds no bytes but has length 1"},
      {0x1A, "weighs 1"},  // unknown types keep their bytes
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.word), c.outcome) << std::hex << c.word;
  // A word that could not be weighed never enters a column.
  EXPECT_DEATH(ColumnData<Meta>::from_values(std::vector<std::optional<ValueMeta>>{
                   ValueMeta{(uint64_t{1} << 36) | 7}}),
               "2\\^32 bytes or more");
}

TEST(ColumnRead, ShiftNextRetargetsForward) {
  std::vector<Opt> values;
  // The value at index i is i + 10, so each expected value below shows which index was reached.
  for (uint64_t v = 10; v < 200; ++v) values.push_back(v);
  auto column = ColumnData<U64>::from_values(values);
  ASSERT_GT(column.slabs().len(), 2u);
  auto it = column.iter();
  // Answers the item at index 3 and makes 6 the new end, so that indexes 4 and 5 are still to
  // come.
  EXPECT_EQ(it.shift_next(3, 6), std::optional<Opt>(13));
  EXPECT_EQ(it.next(), std::optional<Opt>(14));
  EXPECT_EQ(it.next(), std::optional<Opt>(15));
  EXPECT_FALSE(it.next().has_value()) << "the range's end is the new end";
  EXPECT_EQ(it.shift_next(6, 7), std::optional<Opt>(16));  // at the position: the item there
  EXPECT_EQ(it.shift_next(150, 190), std::optional<Opt>(160));  // across slabs
  EXPECT_FALSE(it.shift_next(190, 190).has_value());
  EXPECT_DEATH(it.shift_next(3, 6), "range.start >= self.pos");
}

}  // namespace
}  // namespace strata
