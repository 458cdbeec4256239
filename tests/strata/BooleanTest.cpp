/*
 * Checks a column of booleans stored as bare run lengths: the counts are LEB128 numbers, the runs
 * alternate, and the first is a run of false, so a column starting with true opens with a zero
 * count. Bytes are loaded into slabs, spliced, or rebuilt from an encoder or from the runs of
 * other slabs. Results are compared as hex where the exact bytes matter, and as decoded items
 * where the cut points or leftover zero runs may vary.
 */
#include <gtest/gtest.h>

#include "strata/boolean.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;
using CC = ColumnCursor<BooleanCursor>;

std::vector<bool> items(const Slab& s) {
  std::vector<bool> out;
  // A new cursor takes its first run as false, so one cursor must not be carried from slab to
  // slab.
  BooleanCursor c;
  while (auto r = CC::next_run(c, s.bytes())) out.insert(out.end(), r->count, *r->value);
  return out;
}

std::vector<std::string> hexes(const std::vector<Slab>& slabs) {
  std::vector<std::string> out;
  for (auto& s : slabs) out.push_back(to_hex(s.bytes()));
  return out;
}

// A slab's acc is its number of true items: 00 01 02 01 reads as no false, one true, two false,
// one true, giving len 4 and acc 2. Even an empty column loads as one slab.
TEST(Boolean, LoadsCountsOfAlternatingRuns) {
  struct Case {
    const char* in;
    std::uint64_t len;
    Acc acc;
  } cases[] = {{"", 0, 0}, {"00 03", 3, 3}, {"03 00", 3, 0}, {"00 00", 0, 0},
               {"02 01", 3, 1}, {"00 01 02 01", 4, 2}};
  for (auto& c : cases) {
    auto col = CC::load(hex(c.in));
    ASSERT_TRUE(col) << c.in;
    EXPECT_EQ(col->len, c.len) << c.in;
    ASSERT_EQ(col->slabs.size(), 1u);
    EXPECT_EQ(col->slabs[0].acc(), c.acc) << c.in;
  }
  // A count cut off inside the number, a count too large for 64 bits, and two columns whose total
  // is too large. The last one adds up to 2^63, which an unsigned 64-bit length could hold but
  // load still refuses.
  for (const char* bad : {"80", "02 FF FF FF FF FF FF FF FF FF 7F",
                          "FF FF FF FF FF FF FF FF FF 01 01",
                          "FF FF FF FF FF FF FF FF 7F 01"}) {
    EXPECT_FALSE(CC::load(hex(bad))) << bad;
  }
}

TEST(Boolean, LongColumnsAreCutBeforeFalseRuns) {
  ByteVec b;
  std::vector<bool> want;
  // Counts of 1 to 3 take one byte each, so the column is 100 bytes long, enough to be cut.
  for (int i = 0; i < 100; ++i) {
    b.push_back(1 + i % 3);
    want.insert(want.end(), 1 + i % 3, i % 2 == 1);
  }
  auto col = CC::load(b);
  ASSERT_TRUE(col);
  ASSERT_GT(col->slabs.size(), 1u);
  std::vector<bool> got;
  for (auto& s : col->slabs) {
    BooleanCursor c;
    EXPECT_FALSE(*(**c.try_next(s.bytes())).value);  // each slab's first run is false
    auto part = items(s);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, want);
}

TEST(Boolean, RunsOfNoItemsNeverMakeASlabOfTheirOwn) {
  ByteVec b(100, 0);
  // This count has index 100, an even place, so its three items are false.
  b.push_back(3);
  b.insert(b.end(), 100, 0);
  auto col = CC::load(b);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->len, 3u);
  for (auto& s : col->slabs) EXPECT_GT(s.len(), 0u);
  EXPECT_TRUE(CC::load(ByteVec(100, 0)));
}

TEST(Boolean, InitNullAndTakeN) {
  Slab s = CC::init_null(300);
  EXPECT_EQ(to_hex(s.bytes()), "AC 02");
  EXPECT_EQ(s.len(), 300u);
  EXPECT_EQ(CC::init_null(0).len(), 0u);
  // The outer optional tells whether the run had enough items left, the inner one is the value.
  // Taking all 3 empties the run, so the next take gets nothing.
  strata::Run<bool> r{3, true};
  EXPECT_EQ(r.take_n(3), std::optional<std::optional<bool>>(true));
  EXPECT_FALSE(r.take_n(1));
}

// Neighbouring runs of one value must merge: deleting the true item of 02 01 02 joins the false
// runs into 04. Inserting true at 2 into 05 splits it into 02 01 03, and deleting every item
// leaves no slab.
TEST(Boolean, Splices) {
  struct Case {
    const char* slab;
    std::size_t index, del;
    std::vector<bool> values;
    std::vector<std::string> result;
  } cases[] = {
      {"05", 2, 0, {true}, {"02 01 03"}},
      {"00 02", 0, 0, {false}, {"01 02"}},
      {"02 01 02", 2, 1, {}, {"04"}},
      {"00 02", 0, 0, {true}, {"00 03"}},
      {"00 02", 2, 0, {false}, {"00 02 01"}},
      {"02 03", 0, 3, {}, {"00 02"}},
      {"02 03", 1, 2, {true}, {"01 03"}},
      {"03 00 02", 3, 0, {true}, {"03 01 02"}},  // a stored zero run is passed over
      {"02", 0, 2, {}, {}},
  };
  for (auto& c : cases) {
    auto col = CC::load(hex(c.slab));
    ASSERT_TRUE(col);
    auto out = CC::splice(col->slabs[0], c.index, c.del, c.values);
    EXPECT_EQ(hexes(out.slabs), c.result) << c.slab << " @" << c.index;
    EXPECT_EQ(out.added, c.values.size());
    EXPECT_EQ(out.deleted, c.del);
  }
}

TEST(Boolean, SplicesGrowingPastTheLimitCut) {
  auto col = CC::load(hex("05"));
  std::vector<bool> alternating;
  // The last value is false and joins the three false items left of the old run. Of the 5 + 200
  // items, 100 are true.
  for (int i = 0; i < 200; ++i) alternating.push_back(i % 2 == 0);
  auto out = CC::splice(col->slabs[0], 2, 0, alternating);
  ASSERT_GT(out.slabs.size(), 1u);
  std::vector<bool> got;
  for (auto& s : out.slabs) {
    auto part = items(s);
    got.insert(got.end(), part.begin(), part.end());
  }
  ASSERT_EQ(got.size(), 205u);
  EXPECT_EQ(std::count(got.begin(), got.end(), true), 100);
}

TEST(Boolean, WriteRunsMergesAcrossSlabs) {
  BooleanState state;
  SlabWriter<bool> w(64, true);
  Slab a(hex("02 01"), 3, 1, 0), b(hex("00 03"), 3, 3, 0);
  // The state holds the last run open between calls, so the true run ending a and the one starting
  // b become a single 04; flush then writes that open run.
  CC::write_runs(state, w, a);
  CC::write_runs(state, w, b);
  state.flush(w);
  ByteVec out;
  std::move(w).write(out);
  EXPECT_EQ(to_hex(out), "02 04");

  // Runs of no items from another writer stay inside the copied middle; the items are kept.
  BooleanState fresh;
  SlabWriter<bool> w2(64, true);
  Slab odd(hex("02 00 01 01 02"), 6, 1, 0);
  CC::write_runs(fresh, w2, odd);
  fresh.flush(w2);
  ByteVec out2;
  std::move(w2).write(out2);
  auto col = CC::load(out2);
  ASSERT_TRUE(col);
  EXPECT_EQ(items(col->slabs[0]), (std::vector<bool>{false, false, false, true, false, false}));
}

// A column of false items alone counts as empty for save_to_unless_empty, while one true item
// makes it write the whole column.
TEST(Boolean, EncoderSaves) {
  struct Case {
    std::vector<bool> values;
    const char* saved;
    const char* unless_empty;
  } cases[] = {
      {{}, "", ""},
      {{false, false}, "02", ""},
      {{true}, "00 01", "00 01"},
      {{false, true, true, false}, "01 02 01", "01 02 01"},
  };
  for (auto& c : cases) {
    Encoder<BooleanCursor> e(true), f(true);
    for (bool v : c.values) {
      e.append(v);
      f.append(v);
    }
    // The byte already present shows that saving appends and that the returned range starts at the
    // old length.
    ByteVec out = {0xEE}, out2 = {0xEE};
    auto range = std::move(e).save_to(out);
    EXPECT_EQ(range.first, 1u);
    EXPECT_EQ(to_hex(Bytes(out).subspan(1)), c.saved);
    std::move(f).save_to_unless_empty(out2);
    EXPECT_EQ(to_hex(Bytes(out2).subspan(1)), c.unless_empty);
  }
}

}  // namespace
}  // namespace strata
