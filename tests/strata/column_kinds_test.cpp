// Boolean, delta, raw and mark-index columns: their byte examples, the whole-column encoders,
// the run decoder, and the walks over delta bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "strata/column_data.h"
#include "strata/column_encode.h"
#include "strata/mark_index_spanner.h"
#include "strata/run_decoder.h"
#include "tests/strata/test_bytes.h"
#include "tests/strata/tree_invariants.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;
using U64 = RleCursor<64, uint64_t>;
using Bool = BooleanCursorInternal<64>;
using Delta = DeltaCursorInternal<64>;
using Raw = RawCursorInternal<4096>;
using Mark = RleCursor<64, MarkIndexValue>;
using OptI = std::optional<int64_t>;

// Works for any column kind by taking the item type from the column. The outer optional ends the
// loop, so null items are collected like the others.
template <class C>
auto items(const ColumnData<C>& column) {
  std::vector<typename ColumnData<C>::Item> out;
  auto it = column.iter();
  while (auto item = it.next()) out.push_back(*item);
  return out;
}

// Both helpers use actor 1, so a beginning and an end with the same counter belong to one mark.
MarkIndexValue begin(uint32_t counter) { return {MarkIndexValue::Kind::Start, counter, 1}; }
MarkIndexValue end(uint32_t counter) { return {MarkIndexValue::Kind::End, counter, 1}; }

template <class C>
std::string saved(const ColumnData<C>& column) {
  return to_hex(column.to_bytes());
}

TEST(BooleanColumn, BuildReadAndSave) {
  auto column = ColumnData<Bool>::from_values(std::vector<bool>{true, true, false});
  EXPECT_EQ(column.len(), 3u);
  EXPECT_EQ(column.slabs().weight().acc, 2u);
  // Boolean runs are bare counts that alternate and start with false. A column that begins with
  // true therefore opens with a run of 0 falses, then 2 trues and 1 false. The weight is the
  // number of true items.
  EXPECT_EQ(saved(column), "00 02 01");

  auto flags = ColumnData<Bool>::from_values(std::vector<bool>{true, false, true, true});
  EXPECT_EQ(flags.acc_between(0, 4), (std::pair<Acc, std::optional<bool>>{3, std::nullopt}));
  // An empty range weighs 0 and still answers the item at its end index.
  EXPECT_EQ(flags.acc_between(2, 2), (std::pair<Acc, std::optional<bool>>{0, true}));
  auto it = flags.iter();
  EXPECT_EQ(it.advance_acc(2), 3u);  // passes true, false, true; stops on the last true
  EXPECT_EQ(it.next(), std::optional<std::optional<bool>>(true));
  auto counted = flags.iter();
  EXPECT_EQ(counted.nth_acc(2), std::optional<Acc>(2));
  EXPECT_EQ(flags.iter().seek_range_acc(0, 4), 1u);

  auto five = ColumnData<Bool>::from_values(std::vector<bool>{false, true, true, false, true});
  five.splice(4, 1, std::vector<bool>{false});
  EXPECT_EQ(items(five), (std::vector<std::optional<bool>>{false, true, true, false, false}));

  // Only false items count as empty; a column of trues does not.
  EXPECT_TRUE(ColumnData<Bool>::from_values(std::vector<bool>{false, false}).is_all_null());
  EXPECT_FALSE(ColumnData<Bool>::from_values(std::vector<bool>{true}).is_all_null());
  ByteVec out;
  EXPECT_EQ(ColumnData<Bool>().save_to(out), (ByteRange{0, 0}));
  // A boolean column has no nulls to store, so the 300 items are false and are saved as one count:
  // AC 02 is 44 + 2 * 128.
  EXPECT_EQ(saved(ColumnData<Bool>::new_null(300)), "AC 02");
}

TEST(BooleanColumn, SlabsSavedTogetherJoinTheirRuns) {
  std::vector<bool> values;
  // Runs of three alternate and take one byte apiece. The 400 flags make 134 runs, enough bytes
  // for several slabs.
  for (int i = 0; i < 400; ++i) values.push_back((i / 3) % 2 == 1);
  auto column = ColumnData<Bool>::from_values(values);
  ASSERT_GT(column.slabs().len(), 1u);
  ByteVec want;
  // The expected bytes come from one pass over the flags, so a run left split at a slab edge would
  // show as a difference.
  encode_column<Bool>(want, values, true);
  EXPECT_EQ(column.to_bytes(), want);
}

TEST(ColumnBuild, FromFlagsPairsAndMappedColumns) {
  // The flag is true where the number is zero, so 3 becomes false.
  auto flags = ColumnData<Bool>::from_zero_flags(std::vector<uint32_t>{0, 3, 0});
  EXPECT_EQ(items(flags), (std::vector<std::optional<bool>>{true, false, true}));

  // A nonzero number in the second list turns the value beside it into a null, so 5 is dropped.
  // The fourth value, 7, has no partner and gives no item.
  auto pairs = ColumnData<U64>::from_value_pairs(std::vector<uint64_t>{4, 5, 6, 7},
                                                 std::vector<uint32_t>{0, 1, 0});
  EXPECT_EQ(items(pairs), (std::vector<std::optional<uint64_t>>{4, std::nullopt, 6}));

  using Entry = std::optional<MarkIndexValue>;
  auto marks = ColumnData<Mark>::from_values(std::vector<Entry>{begin(1), std::nullopt, end(1)});
  auto shifted = ColumnData<Mark>::from_mapped(marks, [](Entry e) {
    // Nulls have no actor to change, so the mapping hands them back as they are.
    if (e) e->actor += 1;
    return e;
  });
  EXPECT_EQ(items(shifted), (std::vector<Entry>{MarkIndexValue{MarkIndexValue::Kind::Start, 1, 2},
                                                std::nullopt,
                                                MarkIndexValue{MarkIndexValue::Kind::End, 1, 2}}));
}

// Stored bytes may hold long stretches of runs without items; splicing next to them must not
// leave a slab that holds none.
TEST(ColumnSplice, RunsWithoutItemsNeverFormASlabOfTheirOwn) {
  // An even number of empty runs leaves the next run a run of falses, so 8 and 6 stand for 8
  // falses and 6 trues, 14 items. The 70 zero bytes are long enough that a cut by byte count alone
  // could fall among them and leave a slab without items.
  ByteVec flags(70, 0);  // 70 boolean runs of no items
  flags.push_back(8);
  flags.push_back(6);
  auto bools = ColumnData<Bool>::load(flags);
  ASSERT_TRUE(bools.has_value());
  ASSERT_EQ(bools->len(), 14u);
  bools->splice(7, 0, std::vector<bool>{true});
  bools->splice(0, 0, std::vector<bool>{false});
  EXPECT_EQ(bools->len(), 16u);
  test::check_tree(bools->slabs());
  // The six loaded trues and the inserted one weigh 7; the inserted false adds nothing.
  EXPECT_EQ(bools->slabs().weight().acc, 7u);

  ByteVec nulls;
  // Forty null runs of length 0 take 80 bytes and hold no items. The two 5s after them are the
  // whole column, and the splice at 1 lands between them.
  for (int i = 0; i < 40; ++i) nulls.insert(nulls.end(), {0x00, 0x00});
  nulls.insert(nulls.end(), {0x02, 0x05});
  auto values = ColumnData<U64>::load(nulls);
  ASSERT_TRUE(values.has_value());
  values->splice(1, 0, std::vector<std::optional<uint64_t>>{9});
  EXPECT_EQ(items(*values), (std::vector<std::optional<uint64_t>>{5, 9, 5}));
}

TEST(DeltaColumn, ReadsAbsoluteValues) {
  // The bytes hold differences: one of 10, then three of 2. Adding them up from 0 gives 10, 12, 14
  // and 16.
  auto column = ColumnData<Delta>::load(hex("7F 0A 03 02"));
  ASSERT_TRUE(column.has_value());
  EXPECT_EQ(items(*column), (std::vector<OptI>{10, 12, 14, 16}));
  // Skipping items must still add up their differences, or the value reached would be wrong.
  EXPECT_EQ(column->iter().nth(2), std::optional<OptI>(14));

  auto spliced = ColumnData<Delta>::load(hex("7F 0A 03 01"));
  // The column holds 10, 11, 12, 13. After the insertion 20 is stored as +9, and the 12 behind it
  // has to be stored as -8 in place of +1, so that the later items keep their values.
  spliced->splice(2, 0, std::vector<OptI>{20});
  EXPECT_EQ(items(*spliced), (std::vector<OptI>{10, 11, 20, 12, 13}));
}

TEST(DeltaColumn, ValuesAtThe64BitBoundsRoundTripInMemory) {
  const int64_t lo = std::numeric_limits<int64_t>::min();
  const int64_t hi = std::numeric_limits<int64_t>::max();
  // The step from the greatest to the least value does not fit in 64 bits and wraps to +1. Reading
  // has to wrap in the same way to get back to the least value.
  std::vector<OptI> values{hi, lo, 0, hi, hi, lo + 1, std::nullopt, -1};
  auto column = ColumnData<Delta>::from_values(values);
  EXPECT_EQ(items(column), values);
  // The new item replaces one wrapped step with two: -1 from the greatest value, then a step that
  // wraps to +2.
  column.splice(1, 0, std::vector<OptI>{hi - 1});
  values.insert(values.begin() + 1, hi - 1);
  EXPECT_EQ(items(column), values);
}

// A column whose slabs were cut from a long delta column: the second slab does not start from
// 0, and once the first is emptied it is the column's only slab.
TEST(DeltaColumn, ALoneSlabWithABaseIsSavedSoThatItReadsBack) {
  std::vector<OptI> values;
  // Squares differ by 1, 3, 5 and so on. No two differences are equal, so they form no repeat run
  // and the column is cut into several slabs.
  for (int64_t i = 0; i < 200; ++i) values.push_back(i * i);
  auto column = ColumnData<Delta>::from_values(values);
  ASSERT_GT(column.slabs().len(), 1u);
  while (column.slabs().len() > 1) {
    auto at = column.slab_at(0);
    // The length is taken before the splice, which removes the slab it is read from. The same
    // number of values is then dropped from the expected list.
    const uint64_t n = at.slab->len();
    column.splice(0, n, std::vector<OptI>{});
    values.erase(values.begin(), values.begin() + static_cast<ptrdiff_t>(n));
  }
  // The check below needs a slab that counts from a base other than 0. A load starts from 0, so
  // the saved bytes have to carry that base in their first difference.
  ASSERT_NE(column.slabs().get(0)->abs(), 0);
  auto reloaded = ColumnData<Delta>::load(column.to_bytes());
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(items(*reloaded), values);
}

TEST(DeltaColumn, WalksFindValuesInsideRunsWhoseEndsHaveNoAggregate) {
  // One run of differences +1 from -2: the values -2 .. 3. Its lower end has no aggregate.
  auto column = ColumnData<Delta>::load(hex("7F 7E 05 01"));
  ASSERT_TRUE(column.has_value());
  // These three values lie inside the run, away from its lower end, and the walk must still offer
  // their slab.
  for (uint32_t v : {1u, 2u, 3u}) {
    auto walk = column->slabs().walk_containing(v);
    EXPECT_TRUE(walk.next().has_value()) << v;
  }
  // A run crossing 2^32: values 2^32 - 2 .. 2^32 + 1; its upper end has no aggregate.
  auto crossing = ColumnData<Delta>::from_values(std::vector<OptI>{
      4294967294, 4294967295, 4294967296, 4294967297});
  // The range is the single value 2^32 - 1, the last one below the crossing, and the walk has to
  // find it although the run goes on above.
  auto walk = crossing.slabs().walk_overlapping(4294967295, 4294967295);
  EXPECT_TRUE(walk.next().has_value());
}

TEST(RawColumn, BytesInSlabs) {
  // Bytes handed over whole stay in one slab, even when there are more of them than the 4096 in
  // the cursor type.
  ByteVec big(10000, 7);
  auto column = ColumnData<Raw>::from_bytes(big);
  EXPECT_EQ(column.len(), 10000u);
  EXPECT_EQ(column.slabs().len(), 1u);
  EXPECT_EQ(ColumnData<Raw>::from_bytes({}).len(), 0u);

  auto small = ColumnData<Raw>::from_bytes(hex("61 62 63"));
  ByteVec de = hex("64 65");
  // One inserted item here is a stretch of bytes. It replaces the single byte 62 with two, so the
  // column grows from 3 to 4 bytes.
  small.splice(1, 1, std::vector<std::optional<Bytes>>{Bytes(de)});
  EXPECT_EQ(saved(small), "61 64 65 63");

  // Two slabs are saved as their bytes one after the other.
  ByteVec a = hex("01 02"), b = hex("03");
  // In a raw column the item count of a slab is its number of bytes, and the weight is 0.
  std::vector<Slab> slabs{Slab(a, 2, 0, 0), Slab(b, 1, 0, 0)};
  auto two = ColumnData<Raw>::from_loaded(LoadedColumn{std::move(slabs), 3});
  EXPECT_EQ(saved(two), "01 02 03");

  EXPECT_EQ(ColumnData<Raw>::new_null(4).len(), 4u);
  EXPECT_TRUE(ColumnData<Raw>().is_all_null());
}

TEST(WholeColumnEncoding, ByteExamples) {
  struct BoolCase {
    std::vector<bool> values;
    bool force;
    const char* want;
  };
  // The second member decides whether a column of nothing but false is written at all. Unforced,
  // two falses give no bytes; forced, they give 02. A forced empty list still gives one run of 0.
  const BoolCase bools[] = {
      {{}, false, ""},        {{}, true, "00"},        {{false, false}, false, ""},
      {{false, false}, true, "02"}, {{true}, false, "00 01"},
      {{false, true, true, false}, false, "01 02 01"},
  };
  for (const auto& c : bools) {
    ByteVec out;
    encode_column<Bool>(out, c.values, c.force);
    EXPECT_EQ(to_hex(out), c.want);
  }

  struct DeltaCase {
    std::vector<OptI> values;
    bool force;
    const char* want;
  };
  // The expected bytes are runs of differences. 3, 1 is stored as 3 and -2, so the first 7E is the
  // count of two and the second the value -2. A null takes no part in the differences: after 5 and
  // a null, 6 is stored as +1. Unlike booleans, a forced empty list gives no bytes.
  const DeltaCase deltas[] = {
      {{}, false, ""},
      {{}, true, ""},
      {{4, 5, 6}, false, "7F 04 02 01"},
      {{7, 7}, false, "7E 07 00"},
      {{3, 1}, false, "7E 03 7E"},
      {{std::nullopt, std::nullopt}, false, ""},
      {{std::nullopt, std::nullopt}, true, "00 02"},
      {{5, std::nullopt, 6}, false, "7F 05 00 01 7F 01"},
  };
  for (const auto& c : deltas) {
    ByteVec out;
    encode_column<Delta>(out, c.values, c.force);
    EXPECT_EQ(to_hex(out), c.want);
  }

  ByteVec ab = hex("61 62"), c = hex("63");
  std::vector<std::optional<Bytes>> raw{Bytes(ab), std::nullopt, Bytes(c)};
  ByteVec out = hex("FF");
  // The null adds no bytes. The range starts after the byte already present and covers the three
  // that were added.
  EXPECT_EQ(encode_column<Raw>(out, raw, false), (ByteRange{1, 4}));
  EXPECT_EQ(to_hex(out), "FF 61 62 63");
  ByteVec none;
  encode_column<Raw>(none, std::vector<std::optional<Bytes>>{}, true);
  EXPECT_TRUE(none.empty());

  // The range starts where the output ended before the call.
  ByteVec after = hex("01 02");
  // The value 1 takes two bytes, 7F 01, after the two that were there.
  EXPECT_EQ(encode_column<Delta>(after, std::vector<OptI>{1}, false), (ByteRange{2, 4}));
}

TEST(WholeColumnEncoding, MatchesSavingAColumnOfTheSameValues) {
  // A fixed seed makes each run use the same values, so a failure can be repeated.
  std::mt19937_64 rng(3);
  for (int round = 0; round < 20; ++round) {
    std::vector<OptI> deltas;
    std::vector<bool> bools;
    std::vector<std::optional<uint64_t>> unsigned_values;
    int64_t counter = 0;
    for (int i = static_cast<int>(rng() % 300); i > 0; --i) {
      // Steps of -1, 0 and +1 give repeated differences and may take the counter below 0.
      counter += static_cast<int64_t>(rng() % 3) - 1;
      deltas.push_back(rng() % 9 == 0 ? OptI() : OptI(counter));
      bools.push_back(rng() % 4 == 0);
      unsigned_values.push_back(rng() % 5 == 0 ? std::nullopt : std::optional<uint64_t>(rng() % 4));
    }
    ByteVec d, b, u;
    encode_column<Delta>(d, deltas, true);
    encode_column<Bool>(b, bools, true);
    encode_column<U64>(u, unsigned_values, true);
    // Lists may be empty, and there the two ways differ: a forced boolean encoding writes 00 while
    // a saved column writes nothing. The empty case is therefore expected separately.
    EXPECT_EQ(ColumnData<Delta>::from_values(deltas).to_bytes(), deltas.empty() ? ByteVec{} : d);
    EXPECT_EQ(ColumnData<Bool>::from_values(bools).to_bytes(), bools.empty() ? ByteVec{} : b);
    EXPECT_EQ(ColumnData<U64>::from_values(unsigned_values).to_bytes(),
              unsigned_values.empty() ? ByteVec{} : u);
  }
}

// Columns made of canonical slabs (built from values, or loaded from canonical bytes and so cut
// inside runs) are saved as exactly the canonical encoding of their items.
TEST(WholeColumnEncoding, SavingCanonicalSlabsGivesTheCanonicalEncoding) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::optional<uint64_t>> values;
    std::vector<OptI> deltas;
    std::vector<bool> bools;
    int64_t counter = 0;
    for (int i = 0; i < 2000; ++i) {
      // The shape moves through 0 to 8 and stays on each number for 1 to 7 items, depending on the
      // round. Shape 0 gives nulls, and higher shapes draw from a wider set of values, so repeats,
      // literals and null runs of various lengths meet at the slab edges.
      const uint64_t shape = (static_cast<uint64_t>(i) / (1 + round % 7)) % 9;
      values.push_back(shape == 0 ? std::nullopt : std::optional<uint64_t>(rng() % (1 + shape)));
      // Four steps in five are +1, which builds repeat runs of differences; the rest, from -3 to
      // 3, break them.
      counter += rng() % 5 == 0 ? static_cast<int64_t>(rng() % 7) - 3 : 1;
      deltas.push_back(shape == 1 ? OptI() : OptI(counter));
      bools.push_back(shape > 4);
    }
    ByteVec canonical;
    encode_column<U64>(canonical, values, true);
    auto built = ColumnData<U64>::from_values(values);
    ASSERT_GT(built.slabs().len(), 1u);
    EXPECT_EQ(built.to_bytes(), canonical);
    // Loading cuts the bytes into slabs by its own route, so its slab edges need not match those
    // of the column built from values.
    auto loaded = ColumnData<U64>::load(canonical);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->to_bytes(), canonical);

    ByteVec canonical_deltas;
    encode_column<Delta>(canonical_deltas, deltas, true);
    EXPECT_EQ(ColumnData<Delta>::from_values(deltas).to_bytes(), canonical_deltas);
    EXPECT_EQ(ColumnData<Delta>::load(canonical_deltas)->to_bytes(), canonical_deltas);

    ByteVec canonical_bools;
    encode_column<Bool>(canonical_bools, bools, true);
    EXPECT_EQ(ColumnData<Bool>::from_values(bools).to_bytes(), canonical_bools);
    EXPECT_EQ(ColumnData<Bool>::load(canonical_bools)->to_bytes(), canonical_bools);
  }
}

// A change graph's dependency edges, walked change by change, give a delta column's values.
TEST(WholeColumnEncoding, DependencyListsOfAChangeGraph) {
  struct Edge {
    uint32_t target;
    uint32_t next;  // 1-based index of the change's next edge, 0 for none
  };
  // Change 0 has no edges, and the others start at edges 1, 2 and 4. Only edge 2 leads on, to edge
  // 3.
  const std::vector<uint32_t> first_edge{0, 1, 2, 4};  // per change, 1-based
  const std::vector<Edge> edges{{0, 0}, {1, 3}, {0, 0}, {2, 0}};
  std::vector<OptI> deps;
  for (uint32_t first : first_edge) {
    // The indexes count from 1 so that 0 can end a list, hence the - 1 at each access. The walk
    // yields 0, then 1 and 0, then 2. Their differences are 0, 1, -1 and 2, which gives the bytes
    // below.
    for (uint32_t e = first; e != 0; e = edges.at(e - 1).next) deps.push_back(edges[e - 1].target);
  }
  ByteVec out;
  encode_column<Delta>(out, deps, false);
  EXPECT_EQ(to_hex(out), "7C 00 01 7F 02");
}

// Stored bytes of the items, as a column writes them.
template <class C, class Items>
ByteVec encoded(const Items& values) {
  return ColumnData<C>::from_values(values).to_bytes();
}

TEST(LoadRange, DeltaAndUnsignedLoadsAcceptWhatTheCallerAllows) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::string ok;
  struct Case {
    std::vector<OptI> values;
    // The number in the text is not always an item. For 5, -3, 2 it is the value -3, but for 1,
    // 2^33 it is the stored difference, 2^33 - 1. The last case fails in two ways: the counter
    // range already refuses the bytes of its first difference, while the non-negative range reads
    // it and refuses the value.
    std::string counter, non_negative, any;  // the load's error text; empty: loads
  } cases[] = {
      {{5, 7, std::nullopt, 4294967295}, ok, ok, ok},
      {{5, -3, 2}, ok, "counter out of range -3", ok},
      {{-1}, ok, "counter out of range -1", ok},
      {{1, int64_t{1} << 33}, "counter out of range 8589934591", "counter out of range 8589934591",
       ok},
      // Values at both 64-bit ends, whose differences wrap when written.
      {{kMax, kMin, -1, kMax}, "counter out of range 9223372036854775807",
       "counter out of range 9223372036854775807", ok},
      {{kMin, kMax}, "malformed leb encoding", "counter out of range -9223372036854775808", ok},
  };
  // Gives the error text, or an empty text after checking that the load kept the items and saves
  // back to the same bytes.
  auto outcome = [](const ByteVec& bytes, LoadRange range, const std::vector<OptI>& values) {
    auto loaded = ColumnData<Delta>::load(bytes, range);
    if (!loaded) return loaded.error().message();
    EXPECT_EQ(items(*loaded), values);
    EXPECT_EQ(loaded->to_bytes(), bytes) << "a load saves back to its bytes";
    return std::string();
  };
  for (const auto& c : cases) {
    const ByteVec bytes = encoded<Delta>(c.values);
    EXPECT_EQ(outcome(bytes, LoadRange::Counter, c.values), c.counter) << to_hex(bytes);
    EXPECT_EQ(outcome(bytes, LoadRange::NonNegativeCounter, c.values), c.non_negative)
        << to_hex(bytes);
    EXPECT_EQ(outcome(bytes, LoadRange::Any64, c.values), c.any) << to_hex(bytes);
    // The default is the counter range.
    auto plain = ColumnData<Delta>::load(bytes);
    EXPECT_EQ(plain ? ok : plain.error().message(), c.counter);
  }

  // Splices re-base runs whose values sit at the 64-bit ends; every difference wraps, none is
  // negated (the sanitizer build checks that).
  auto ends = ColumnData<Delta>::load(encoded<Delta>(std::vector<OptI>{kMin, kMin, kMax, kMin, kMin}),
                                     LoadRange::Any64);
  ASSERT_TRUE(ends.has_value());
  // The column goes from min, min, max, min, min to min, 0, max, min, min. The next splice puts
  // max in front, and the last one puts min between the second max and the min that follows it.
  ends->splice(1, 1, std::vector<OptI>{0});
  ends->splice(0, 0, std::vector<OptI>{kMax});
  ends->splice(4, 0, std::vector<OptI>{kMin});
  EXPECT_EQ(items(*ends), (std::vector<OptI>{kMax, kMin, 0, kMax, kMin, kMin, kMin}));

  const std::vector<std::optional<uint64_t>> wide{3, uint64_t{1} << 40, UINT64_MAX, std::nullopt};
  const ByteVec bytes = encoded<U64>(wide);
  // Without a range the load stops at the first value that does not fit, 2^40, and does not get as
  // far as the greatest one.
  EXPECT_EQ(ColumnData<U64>::load(bytes).error().message(),
            "counter out of range 1099511627776");
  auto any = ColumnData<U64>::load(bytes, LoadRange::Any64);
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(items(*any), wide);
}

TEST(RunDecoder, ItemsOfEncodedBytesAndTheirErrors) {
  // The decoder borrows its bytes.
  const ByteVec lit_bytes = hex("7F 05"), cut_bytes = hex("03 80"), bool_bytes = hex("00 02"),
                delta_bytes = hex("7F 0A 03 02 00 01 7F 7F");
  RunDecoder<U64> lit(lit_bytes);
  // The answer has three layers: an error, then the end of the bytes, then a null item. The 5
  // fills the first two, and the next call gives an answer without error that marks the end.
  EXPECT_EQ(lit.next(), (std::optional<std::optional<uint64_t>>(5)));
  EXPECT_EQ(lit.next(), (std::optional<std::optional<uint64_t>>()));

  // The count asks for three equal values, but the value's single byte 80 announces a further byte
  // that is not there.
  RunDecoder<U64> cut(cut_bytes);
  auto first = cut.next();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), "failed to fill whole buffer");

  RunDecoder<Bool> bools(bool_bytes);
  EXPECT_EQ(bools.next(), (std::optional<std::optional<bool>>(true)));
  EXPECT_EQ(bools.next(), (std::optional<std::optional<bool>>(true)));
  EXPECT_EQ(bools.next(), (std::optional<std::optional<bool>>()));

  RunDecoder<Delta> deltas(delta_bytes);
  std::vector<OptI> got;
  while (true) {
    auto item = deltas.next();
    // The error layer is checked before it is opened, and an empty second layer then ends the
    // loop. A null item has that layer filled, so it is collected.
    ASSERT_TRUE(item.has_value());
    if (!*item) break;
    got.push_back(**item);
  }
  // The null leaves the running value at 16, and the last difference, -1, makes it 15.
  EXPECT_EQ(got, (std::vector<OptI>{10, 12, 14, 16, std::nullopt, 15}));
}

TEST(RunDecoder, ActorIndexesAreReadWhole) {
  using Actor = RleCursor<64, ActorIdx>;
  using Items = std::vector<std::optional<ActorIdx>>;
  // Returns the items read before an error together with its text, so a case can check that the
  // good ones were handed out first.
  auto all = [](RunDecoder<Actor> d) -> std::pair<Items, std::string> {
    Items got;
    while (true) {
      auto item = d.next();
      if (!item) return {got, item.error().message()};
      if (!*item) return {got, ""};
      got.push_back(**item);
    }
  };
  // 2^32 + 1 keeps 1 in its low 32 bits: it must not pass as actor 1.
  const ByteVec bytes = hex("7D 01 00 81 80 80 80 10");
  // The second argument is the number of actors, and an index must be below it. 1 and 0 are handed
  // out before the third value is refused with its full size.
  EXPECT_EQ(all(RunDecoder<Actor>(bytes, 2)),
            (std::pair<Items, std::string>{{ActorIdx{1}, ActorIdx{0}},
                                           "actor index out of range 4294967297/2"}));
  EXPECT_EQ(all(RunDecoder<Actor>(bytes)).second, "actor index out of range 4294967297/4294967296");
  // The two nulls at the end have no index to check, so they pass with a limit of 2. With a limit
  // of 1 the first index is already too high.
  const ByteVec fits = hex("7E 01 00 00 02");
  EXPECT_EQ(all(RunDecoder<Actor>(fits, 2)),
            (std::pair<Items, std::string>{{ActorIdx{1}, ActorIdx{0}, std::nullopt, std::nullopt},
                                           ""}));
  EXPECT_EQ(all(RunDecoder<Actor>(fits, 1)).second, "actor index out of range 1/1");
}


// The mark index tree's weights follow the marks begun and not yet ended in every subtree.
// Each mark begins once and ends (if at all) after its beginning, as in a document.
TEST(MarkIndexColumn, TreeWeightsTrackOpenMarks) {
  using Entry = std::optional<MarkIndexValue>;
  std::mt19937_64 rng(9);
  std::vector<Entry> entries;
  ColumnData<Mark> column;
  for (uint32_t id = 0; id < 300; ++id) {
    // Both places are chosen before the insertion, with q at or after p. Inserting at p moves the
    // later entries by one, so q + 1 lies after the beginning of the mark.
    const uint64_t p = rng() % (entries.size() + 1);
    const uint64_t q = p + rng() % (entries.size() - p + 1);
    std::vector<Entry> one{rng() % 4 == 0 ? Entry() : Entry(begin(id))};
    column.splice(p, 0, one);
    entries.insert(entries.begin() + static_cast<ptrdiff_t>(p), one[0]);
    // About a third of the marks stay open, so the weights have both open and finished marks to
    // track.
    if (one[0] && rng() % 3 != 0) {
      std::vector<Entry> closing{end(id)};
      column.splice(q + 1, 0, closing);
      entries.insert(entries.begin() + static_cast<ptrdiff_t>(q + 1), closing[0]);
    }
    test::check_tree(column.slabs());
    // The expected weight is built anew from the plain list in each round. Its position counts
    // nulls too, which is why it is set from the list's size and the nulls are then passed over.
    MarkIndexSpanner want;
    want.pos = entries.size();
    for (const auto& e : entries)
      if (e) want.add(*e);
    ASSERT_TRUE(column.slabs().weight() == want) << "mark " << id;
    ASSERT_EQ(column.len(), entries.size());
  }
  ASSERT_GT(column.slabs().len(), 16u);
  EXPECT_EQ(items(column), entries);
  // The weight before a slab found by position tells the marks open at its start.
  auto found = column.slabs().find_pos(entries.size() / 2);
  MarkIndexSpanner before;
  // The found weight stops at the start of the slab, which may lie before the position asked for,
  // so the entries are added up to that start and no further.
  before.pos = found.weight.pos;
  for (uint64_t i = 0; i < found.weight.pos; ++i)
    if (entries[i]) before.add(*entries[i]);
  EXPECT_TRUE(found.weight == before);
}

}  // namespace
}  // namespace strata
