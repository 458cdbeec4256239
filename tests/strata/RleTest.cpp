/*
 * Checks the run-length form in both directions: cursors decode bytes into runs, and a state
 * object feeding a byte vector or slab writer encodes items back. A run opens with a signed LEB
 * count: a positive count repeats the one value after it, a negative count announces that many
 * separate values, and zero is followed by a count of nulls. Loading validates bytes and cuts them
 * into slabs; splicing edits one slab and encodes the seams anew. Results are judged by exact
 * bytes where the form matters and by decoded items where only the content does.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "strata/action.h"
#include "strata/rle.h"
#include "strata/value_meta.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;
using U64 = RleCursor<64, std::uint64_t>;
using Text = RleCursor<128, std::string_view>;
using Actors = RleCursor<64, ActorIdx>;
using Meta = RleCursor<64, ValueMeta>;
using Opt = std::optional<std::uint64_t>;

// One string per slab, so a comparison checks where the cuts fall as well as the bytes.
std::vector<std::string> hexes(const std::vector<Slab>& slabs) {
  std::vector<std::string> out;
  for (auto& s : slabs) out.push_back(to_hex(s.bytes()));
  return out;
}

// Every item of a slab, nulls included.
template <class C>
std::vector<std::optional<typename C::Value>> items(const Slab& s) {
  std::vector<std::optional<typename C::Value>> out;
  // A fresh cursor starts at the slab's first byte, so this works only if the slab needs nothing
  // from the one before it. Text values point into the slab, which must outlive the result.
  C c;
  while (auto r = ColumnCursor<C>::next_run(c, s.bytes())) {
    for (std::uint64_t i = 0; i < r->count; ++i) out.push_back(r->value);
  }
  return out;
}

TEST(Rle, DecodesRunsAndTracksLiteralRuns) {
  // 7E is -2 as a signed LEB, so 07 and 08 are literal values; then come 5 twice and 6 three
  // times.
  ByteVec b = hex("7E 07 08 02 05 03 06");
  U64 c;
  std::vector<strata::Run<std::uint64_t>> runs;
  std::vector<std::optional<LitRunCursor>> lits;
  // The outer layer of try_next carries an error and the inner one the end of the bytes, hence the
  // dereference before the test.
  while (auto r = *c.try_next(b)) {
    runs.push_back(*r);
    lits.push_back(c.lit);
  }
  EXPECT_EQ(runs, (std::vector<strata::Run<std::uint64_t>>{{1, 7}, {1, 8}, {2, 5}, {3, 6}}));
  // The literal state lasts through the one run after the literal values: once 02 05 is read the
  // index is 2 + 2 = 4 while len stays 2. The run after that clears it.
  ASSERT_TRUE(lits[0] && lits[1] && lits[2]);
  EXPECT_EQ(lits[0]->index, 1u);
  EXPECT_EQ(lits[1]->index, 2u);
  EXPECT_EQ(lits[2]->index, 4u);
  EXPECT_EQ(lits[2]->len, 2u);
  EXPECT_FALSE(lits[3]);

  ByteVec n = hex("7E 07 08 00 01");
  U64 d;
  while (*d.try_next(n)) {
  }
  // Reading the end clears the literal state as well, although the last run here directly follows
  // the literal values.
  EXPECT_FALSE(d.lit);
}

TEST(Rle, ZeroNullRunsAreReadButSkipped) {
  ByteVec b = hex("02 05 00 00 7F 09");
  U64 c;
  EXPECT_EQ((**c.try_next(b)).count, 2u);
  // 00 00 is a null run of no items. try_next reports it with a count of 0, so its callers must
  // cope with empty runs, while next_run goes straight on to the 9.
  EXPECT_EQ((**c.try_next(b)).count, 0u);
  U64 d;
  ColumnCursor<U64>::next_run(d, b);
  EXPECT_EQ(ColumnCursor<U64>::next_run(d, b)->value, Opt(9));
}

TEST(Rle, SeekAnswersTheRunBeforeTheIndex) {
  Slab s(hex("00 05"), 5, 0, 0);
  auto [r0, c0] = ColumnCursor<U64>::seek(s, 0);
  // No item stands before index 0, so there is no run to answer and the cursor has not moved.
  EXPECT_FALSE(r0);
  EXPECT_EQ(c0.index, 0u);
  // The run comes back whole and the cursor stands after it, at 5. The 5 - 3 = 2 items beyond the
  // index are part of the answer.
  auto [r3, c3] = ColumnCursor<U64>::seek(s, 3);
  EXPECT_EQ(r3->count, 5u);
  EXPECT_EQ(c3.index, 5u);

  Slab lit(hex("7D 01 02 03"), 3, 6, 0);
  auto [r1, c1] = ColumnCursor<U64>::seek(lit, 1);
  EXPECT_EQ(c1.last_offset, 0u);  // the header of the literal run
  auto [rend, cend] = ColumnCursor<U64>::seek(lit, 3);
  EXPECT_EQ(rend->value, Opt(3));
  EXPECT_EQ(cend.lit->index, 3u);
}

TEST(Rle, TakeN) {
  strata::Run<std::uint64_t> one{1, std::nullopt};
  // Two layers of optional tell a null item from a used-up run: the outer one says whether there
  // was an item, the inner one whether it has a value.
  EXPECT_EQ(one.next(), std::optional<Opt>(Opt()));
  EXPECT_FALSE(one.next());
  strata::Run<std::uint64_t> r{2, 7};
  EXPECT_EQ(r.take_n(2), std::optional<Opt>(7));
  EXPECT_EQ(r.count, 0u);
  strata::Run<std::uint64_t> s{2, 7};
  // Asking for more than the run holds gives nothing and still uses the run up: its count drops
  // from 2 to 0.
  EXPECT_FALSE(s.take_n(3));
  EXPECT_EQ(s.count, 0u);
  EXPECT_DEATH(s.take_n(0), "n > 0");
}

TEST(Rle, InitNull) {
  EXPECT_EQ(ColumnCursor<U64>::init_null(0).len(), 0u);
  Slab s = ColumnCursor<U64>::init_null(300);
  // The null marker 00 is followed by an unsigned LEB count: 300 = 2 * 128 + 44, written AC 02.
  EXPECT_EQ(to_hex(s.bytes()), "00 AC 02");
  EXPECT_EQ(s.len(), 300u);
  EXPECT_EQ(s.acc(), 0u);
}

TEST(Rle, CopyBetweenInsideOneLiteralRun) {
  ByteVec b = hex("7C 01 02 03 04");
  U64 from, to;
  from.try_next(b);
  to = from;
  to.try_next(b);
  to.try_next(b);
  SlabWriter<std::uint64_t> w(64, true);
  // from has read one value of the four and to has read three, so values 2 and 3 are copied. The
  // source header lies outside that stretch and counts four, so the writer has to supply its own,
  // 7E.
  ColumnCursor<U64>::copy_between(b, w, from, to);
  EXPECT_EQ(hexes(std::move(w).finish()), (std::vector<std::string>{"7E 02 03"}));
}

TEST(RleLoad, Examples) {
  struct Case {
    const char* in;
    std::uint64_t len;
    Acc acc;
    Agg min, max;
  } cases[] = {
      {"", 0, 0, 0, 0},          {"03 05", 3, 15, 5, 5},   {"01 05", 1, 5, 5, 5},
      {"00 00", 0, 0, 0, 0},     {"7E 07 08 00 02 7F 09", 5, 24, 7, 9},
  };
  // acc sums value times count: 7 + 8 + 9 = 24 in the last case. Its two nulls count towards the
  // length of 5 but touch neither the sum nor min and max. Empty input still gives one slab, with
  // all numbers at 0.
  for (auto& c : cases) {
    auto col = ColumnCursor<U64>::load(hex(c.in));
    ASSERT_TRUE(col) << c.in;
    EXPECT_EQ(col->len, c.len) << c.in;
    ASSERT_EQ(col->slabs.size(), 1u);
    EXPECT_EQ(col->slabs[0].acc(), c.acc) << c.in;
    EXPECT_EQ(col->slabs[0].min(), c.min) << c.in;
    EXPECT_EQ(col->slabs[0].max(), c.max) << c.in;
  }
}

TEST(RleLoad, UnsignedValuesMustFitThirtyTwoBits) {
  // The same bound as the 32-bit packing: every counter a splice can hold loads again.
  for (std::uint64_t v : {4294967294ull, 4294967295ull}) {
    ByteVec b = {0x7F};
    write_uleb(b, v);
    auto col = ColumnCursor<U64>::load(b);
    ASSERT_TRUE(col) << v;
    EXPECT_EQ(items<U64>(col->slabs[0]), std::vector<Opt>{v});
  }
  ByteVec big = {0x7F};
  write_uleb(big, 4294967296ull);
  auto bad = ColumnCursor<U64>::load(big);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "counter out of range 4294967296");
}

TEST(RleLoad, ValueMetaAggIsTheLength) {
  // 85 01 is 133 = 8 * 16 + 5, a length of 8, and 0F is below 16, a length of 0. The sum is 8, and
  // min is 8 too, because a zero length does not lower it.
  auto col = ColumnCursor<Meta>::load(hex("7E 85 01 0F"));
  ASSERT_TRUE(col);
  EXPECT_EQ(col->slabs[0].acc(), 8u);
  EXPECT_EQ(col->slabs[0].min(), 8u);
}

TEST(RleLoad, ActorIndexesAreCheckedNullsAreNot) {
  // A bound of 2 admits indexes 0 and 1, so 2 itself is refused. Nulls have no index to check, and
  // five of them load ahead of a valid 1.
  auto bad = ColumnCursor<Actors>::load(hex("7F 02"), 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "actor index out of range 2/2");
  EXPECT_TRUE(ColumnCursor<Actors>::load(hex("00 05 7F 01"), 2));
  // 2^32 + 1 is out of range even though its low 32 bits are 1.
  auto wide = ColumnCursor<Actors>::load(hex("7F 81 80 80 80 10"), 2);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "actor index out of range 4294967297/2");
}

TEST(RleLoad, LongLiteralRunIsCutIntoSelfContainedSlabs) {
  ByteVec b = hex("B8 7E");  // -200
  for (int i = 0; i < 200; ++i) b.push_back(i % 100);
  auto col = ColumnCursor<U64>::load(b);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->len, 200u);
  ASSERT_EQ(col->slabs.size(), 4u);
  std::vector<Opt> all;
  for (auto& s : col->slabs) {
    // 0x40 is the sign bit of a one-byte signed LEB. Had a slab been cut without a header of its
    // own, its first value would be read as a count.
    EXPECT_EQ(s.bytes()[0] & 0x40, 0x40);  // each begins with a literal count
    auto part = items<U64>(s);
    all.insert(all.end(), part.begin(), part.end());
  }
  for (int i = 0; i < 200; ++i) EXPECT_EQ(all[i], Opt(i % 100));
}

TEST(RleLoad, ShortLiteralRuns) {
  // The header promises two values, but 80 01 is the single value 128 in two bytes. The load keeps
  // it and rewrites the header to 7F, so that count and content agree.
  auto col = ColumnCursor<U64>::load(hex("7E 80 01"));
  ASSERT_TRUE(col);
  EXPECT_EQ(col->len, 1u);
  EXPECT_EQ(to_hex(col->slabs[0].bytes()), "7F 80 01");
  // A short literal run is not accepted in every case: with three values promised and two present,
  // this load fails.
  auto bad = ColumnCursor<U64>::load(hex("7D 01 02"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PackError::Kind::BadFormat);
}

TEST(RleLoad, RedundantLiteralHeaders) {
  // A literal header of four values written in two bytes, cut short by the end of the bytes.
  auto col = ColumnCursor<U64>::load(hex("FC 7F 02 00 4A"));
  ASSERT_TRUE(col);
  EXPECT_EQ(to_hex(col->slabs[0].bytes()), "7D 02 00 4A");
  // FD 7F is -3 spread over two bytes. An edit has to go by the width the header really has, not
  // the one byte its count needs; the result carries the one-byte 7C.
  Slab s(hex("FD 7F 01 02 03"), 3, 6, 0);
  auto out = ColumnCursor<U64>::splice(s, 2, 0, std::vector<Opt>{9});
  EXPECT_EQ(hexes(out.slabs), (std::vector<std::string>{"7C 01 02 09 03"}));
}

TEST(RleLoad, EmptyNullRunsAfterACutLiteralRun) {
  // Literal runs followed by null runs of no items, cut by slab boundaries and by the end of
  // the bytes: every slab still decodes to its own items.
  ByteVec b = hex("7F 01");
  for (int i = 0; i < 40; ++i) b.push_back(0);  // twenty empty null runs
  b.push_back(0x43);                            // a literal run of 61 promised values...
  for (int i = 0; i < 61; ++i) b.push_back(i % 5);
  b.insert(b.end(), {0, 0, 0, 0, 0x7D, 1, 2});  // ...then empty runs and a short literal run
  auto col = ColumnCursor<U64>::load(b);
  ASSERT_TRUE(col);
  std::vector<Opt> all;
  for (auto& s : col->slabs) {
    auto part = items<U64>(s);
    EXPECT_EQ(part.size(), s.len());
    all.insert(all.end(), part.begin(), part.end());
  }
  // One value, the 61 of the long run and the two present after 7D, which promised three. The
  // empty null runs add no items.
  ASSERT_EQ(all.size(), 1u + 61 + 2);
  EXPECT_EQ(all[62], Opt(1));
  // The same shape under a splice: an empty null run stands behind the literal values while 9 goes
  // in between 1 and 2.
  Slab tail(hex("7E 01 02 00 00"), 2, 3, 0);
  auto out = ColumnCursor<U64>::splice(tail, 1, 0, std::vector<Opt>{9});
  EXPECT_EQ(items<U64>(out.slabs[0]), (std::vector<Opt>{1, 9, 2}));
}

TEST(RleLoad, BrokenBytesAreErrors) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"03", "failed to fill whole buffer"},
      {"7F", "failed to fill whole buffer"},
      {"00", "failed to fill whole buffer"},
      {"02 05 00 80", "failed to fill whole buffer"},
      // Counts that would wrap the item count or the weight.
      {"00 FF FF FF FF FF FF FF FF FF 01 00 01", "malformed leb encoding"},
      {"FF FF FF FF FF FF FF FF 3F FF FF FF FF 0F", "malformed leb encoding"},
      // Three runs of 2^62 - 1 items: more than a run count can ever hold once merged.
      {"FF FF FF FF FF FF FF FF 3F 00 FF FF FF FF FF FF FF FF 3F 00 "
       "FF FF FF FF FF FF FF FF 3F 00",
       "malformed leb encoding"},
  };
  // The first four inputs stop in the middle of a run: a count without its value, a literal header
  // without values, a null marker without its count, and a null count whose high bit asks for one
  // more byte.
  for (auto& c : cases) {
    auto r = ColumnCursor<U64>::load(hex(c.in));
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().message(), c.text) << c.in;
  }
  // The framing holds in these two and the value itself is refused: 09 reads as a number but names
  // no action, and FF, a text of length one, never occurs in UTF-8.
  auto action = ColumnCursor<RleCursor<64, Action>>::load(hex("7F 09"));
  ASSERT_FALSE(action);
  EXPECT_EQ(action.error().kind(), PackError::Kind::InvalidValue);
  auto text = ColumnCursor<Text>::load(hex("7F 01 FF"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "invalid utf8");
}

TEST(RleLoad, TextSlabsAreViewsOfTheirBytes) {
  auto col = ColumnCursor<Text>::load(hex("02 01 61 7F 02 62 63"));
  ASSERT_TRUE(col);
  // A text value is a length followed by its bytes, so 02 01 61 is "a" twice and 02 62 63 is "bc".
  // The items point into the slab, so col has to stay alive while they are compared.
  auto got = items<Text>(col->slabs[0]);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(*got[0], "a");
  EXPECT_EQ(*got[2], "bc");
}

// Encoding sequences of items into a byte vector and into a slab writer gives the same bytes.
TEST(RleState, CanonicalForms) {
  // Equal neighbours merge into a repeat run, single values gather in a literal run, and nulls
  // form runs of their own. Two equal values are enough to end a literal run: 1, 2, 3, 3 becomes
  // 7E 01 02 followed by 02 03.
  struct Case {
    std::vector<Opt> items;
    const char* bytes;
  } cases[] = {
      {{}, ""},
      {{7}, "7F 07"},
      {{std::nullopt}, "00 01"},
      {{std::nullopt, std::nullopt}, "00 02"},
      {{7, 7}, "02 07"},
      {{1, 2, 3}, "7D 01 02 03"},
      {{1, 2, 3, 3}, "7E 01 02 02 03"},
      {{1, std::nullopt, 1}, "7F 01 00 01 7F 01"},
      {{1, 2, 2}, "7F 01 02 02"},
      {{5, 5, 5, 7, 8, std::nullopt, std::nullopt, 9}, "03 05 7E 07 08 00 02 7F 09"},
  };
  for (auto& c : cases) {
    ByteVec out;
    RleState<std::uint64_t> s;
    for (auto& v : c.items) s.append(out, strata::Run<std::uint64_t>{1, v});
    // The state holds back its latest run, as the next item may still extend it. Without the flush
    // the tail of the sequence would not be written.
    s.flush(out);
    EXPECT_EQ(to_hex(out), c.bytes);

    SlabWriter<std::uint64_t> w(64, true);
    RleState<std::uint64_t> t;
    for (auto& v : c.items) t.append(w, strata::Run<std::uint64_t>{1, v});
    t.flush(w);
    ByteVec rendered;
    std::move(w).write(rendered);
    EXPECT_EQ(to_hex(rendered), c.bytes);
  }
}

TEST(RleState, Runs) {
  ByteVec a;
  RleState<std::uint64_t> s;
  s.append(a, strata::Run<std::uint64_t>{3, 4});
  s.append(a, strata::Run<std::uint64_t>{2, 4});
  s.flush(a);
  EXPECT_EQ(to_hex(a), "05 04");
  ByteVec b;
  // The same state serves a second output: the flush left nothing pending, so this 4 does not join
  // the five already written to a.
  s.append(b, strata::Run<std::uint64_t>{1, 4});
  s.append(b, strata::Run<std::uint64_t>{3, 5});
  s.flush(b);
  EXPECT_EQ(to_hex(b), "7F 04 03 05");
  ByteVec lit;
  for (std::uint64_t i = 0; i < 100; ++i) s.append(lit, strata::Run<std::uint64_t>{1, i});
  s.flush(lit);
  // One signed LEB byte reaches down to -64, so a count of -100 takes two, 9C 7F. With 100
  // one-byte values that makes 102 bytes.
  EXPECT_EQ(lit[0], 0x9C);
  EXPECT_EQ(lit[1], 0x7F);
  EXPECT_EQ(lit.size(), 102u);
}

TEST(RleState, ContinuesTheWritersOpenLiteralRun) {
  SlabWriter<std::uint64_t> w(64, true);
  // The 1 is in the writer before the state exists. 2 and 3 must extend that open run, so that one
  // header, 7D, covers all three.
  w.push_lit_value(1);
  RleState<std::uint64_t> s;
  s.append(w, strata::Run<std::uint64_t>{1, 2});
  s.append(w, strata::Run<std::uint64_t>{1, 3});
  s.flush(w);
  ByteVec out;
  std::move(w).write(out);
  EXPECT_EQ(to_hex(out), "7D 01 02 03");
}

TEST(RleEncode, WholeColumn) {
  ByteVec out = {0xAA};
  std::vector<Opt> nulls = {std::nullopt, std::nullopt};
  // encode appends after the AA already there and answers the range it wrote. A column of nothing
  // but nulls writes nothing unless the last argument is true, so the range is empty and stands at
  // the current end, 1.
  EXPECT_EQ(ColumnCursor<U64>::encode(out, nulls, false), (ByteRange{1, 1}));
  EXPECT_EQ(ColumnCursor<U64>::encode(out, nulls, true), (ByteRange{1, 3}));
  std::vector<Opt> vals = {1, 2, 2};
  EXPECT_EQ(ColumnCursor<U64>::encode(out, vals, false), (ByteRange{3, 7}));
  EXPECT_EQ(to_hex(out), "AA 00 02 7F 01 02 02");
}

// One edit of a loaded slab: at index, del items go and values take their place. result has the
// hex of each slab that comes out and is empty when no item is left.
struct SpliceCase {
  const char* slab;
  std::size_t index, del;
  std::vector<Opt> values;
  std::vector<std::string> result;
};

// Going through load gives the slab a length and weight that match its bytes. The input must be
// short enough to stay in one slab.
Slab loaded(const char* bytes) {
  auto col = ColumnCursor<U64>::load(hex(bytes));
  EXPECT_TRUE(col);
  EXPECT_EQ(col->slabs.size(), 1u);
  return col->slabs[0];
}

TEST(RleSplice, Examples) {
  SpliceCase cases[] = {
      {"03 05", 1, 0, {7}, {"7E 05 07 02 05"}},
      {"03 05 7F 07", 1, 2, {}, {"7E 05 07"}},
      {"7D 01 02 03", 2, 0, {9}, {"7C 01 02 09 03"}},
      {"7D 01 02 03", 1, 0, {9}, {"7C 01 09 02 03"}},
      {"02 05", 2, 0, {5}, {"03 05"}},
      {"7E 01 02 02 05", 3, 0, {3}, {"7B 01 02 05 03 05"}},
      {"02 05", 0, 0, {4}, {"7F 04 02 05"}},
      {"05 07", 2, 0, {7}, {"06 07"}},
      {"05 07", 2, 0, {9}, {"02 07 7F 09 03 07"}},
      {"00 05", 2, 0, {std::nullopt}, {"00 06"}},
      {"00 05", 2, 0, {7}, {"00 02 7F 07 00 03"}},
      {"7C 01 02 03 04", 2, 0, {9}, {"7B 01 02 09 03 04"}},
      {"7C 01 02 03 04", 2, 0, {2}, {"7F 01 02 02 7E 03 04"}},
      {"02 05 02 06", 2, 0, {5}, {"03 05 02 06"}},
      {"02 05 02 06", 2, 0, {6}, {"02 05 03 06"}},
      {"04 05 7F 06", 1, 2, {5}, {"03 05 7F 06"}},
      {"7E 01 02", 0, 2, {}, {}},
      // A repeat run cut down to one item becomes a literal value.
      {"03 05", 1, 2, {}, {"7F 05"}},
      {"7E 01 02 03 05", 3, 2, {}, {"7D 01 02 05"}},
      {"04 05", 1, 2, {}, {"02 05"}},
  };
  // In the first case 5 5 5 with 7 put in at 1 becomes 5 7 5 5: the single 5 and the 7 share a
  // literal run and the last two stay a repeat, 7E 05 07 02 05. Edits also join or split what they
  // touch: a 2 put in after the literal 2 of 1 2 3 4 gives 7F 01, 02 02, 7E 03 04.
  for (auto& c : cases) {
    Slab s = loaded(c.slab);
    auto out = ColumnCursor<U64>::splice(s, c.index, c.del, c.values);
    EXPECT_EQ(hexes(out.slabs), c.result) << c.slab << " @" << c.index;
    EXPECT_EQ(out.added, c.values.size());
    EXPECT_EQ(out.deleted, c.del);
  }
}

TEST(RleSplice, DeletionPastTheSlabIsOverflow) {
  Slab s = loaded("03 05");
  // From index 2 only one of the three items is left to delete, so 3 - 1 = 2 are reported as
  // overflow. open_splice allows this, while splice stops on it.
  auto e = ColumnCursor<U64>::open_splice(s, 2, 3);
  EXPECT_EQ(e.deleted, 1u);
  EXPECT_EQ(e.overflow, 2u);
  EXPECT_DEATH(ColumnCursor<U64>::splice(s, 2, 3, std::vector<Opt>{}), "splice within its slab");
}

TEST(RleSplice, AccBeforeTheIndex) {
  Slab s = loaded("03 05 7F 07");
  // acc_before sums the items ahead of the index and leaves out the inserted one. For 5 5 5 7,
  // index 2 gives 10 and index 4, the end, gives 15 + 7 = 22.
  EXPECT_EQ(ColumnCursor<U64>::splice(s, 2, 0, std::vector<Opt>{1}).acc_before, 10u);
  EXPECT_EQ(ColumnCursor<U64>::splice(s, 4, 0, std::vector<Opt>{1}).acc_before, 22u);
}

TEST(RleSplice, GrowingPastTheLimitCutsSlabs) {
  Slab s = loaded("02 05");
  std::vector<Opt> many;
  // The values 10 to 109 all differ and take one byte each, so they form literal runs that outgrow
  // one 64-byte slab.
  for (std::uint64_t i = 0; i < 100; ++i) many.push_back(i + 10);
  auto out = ColumnCursor<U64>::splice(s, 1, 0, many);
  ASSERT_GT(out.slabs.size(), 1u);
  std::vector<Opt> all;
  for (auto& sl : out.slabs) {
    // A slab may end slightly above 64 bytes, so the check leaves room for up to 67.
    EXPECT_LT(sl.byte_len(), 64u + 4u);
    auto part = items<U64>(sl);
    all.insert(all.end(), part.begin(), part.end());
  }
  // The insert at 1 parts the two 5s: one stays at the front, the other follows the 100 new values
  // in the last slab.
  ASSERT_EQ(all.size(), 102u);
  EXPECT_EQ(all.front(), Opt(5));
  EXPECT_EQ(all[1], Opt(10));
  EXPECT_EQ(all.back(), Opt(5));
}

}  // namespace
}  // namespace strata
