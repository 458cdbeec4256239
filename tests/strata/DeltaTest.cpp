#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <tuple>

#include "strata/delta.h"
#include "strata/run_extend.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;
using CC = ColumnCursor<DeltaCursor>;
using Opt = std::optional<std::int64_t>;

std::vector<Opt> items(const Slab& s) {
  std::vector<Opt> out;
  DeltaCursor c = DeltaCursor::at_start(s);
  while (auto r = CC::next_run(c, s.bytes())) {
    strata::Run<std::int64_t> run = *r;
    while (auto v = c.take_n(run, 1)) out.push_back(*v);
  }
  return out;
}

// The run heads of a slab, as places a scan may start from (up to a number too long for the
// fast reader).
std::vector<RunMark> run_heads(const Slab& s) {
  using run_extend_detail::fast_sleb;
  std::vector<RunMark> heads;
  const Bytes b = s.bytes();
  RunMark m = RunMark::start(s);
  while (m.off < b.size()) {
    heads.push_back(m);
    const auto head = fast_sleb(b, m.off);
    if (!head) break;
    std::size_t off = m.off + head.len;
    if (head.value > 0) {
      const auto d = fast_sleb(b, off);
      if (!d) break;
      m.abs += static_cast<std::uint64_t>(head.value) * static_cast<std::uint64_t>(d.value);
      m.items += static_cast<std::uint64_t>(head.value);
      off += d.len;
    } else if (head.value < 0) {
      for (std::int64_t i = 0; i < -head.value; ++i) {
        const auto d = fast_sleb(b, off);
        if (!d) return heads;
        m.abs += static_cast<std::uint64_t>(d.value);
        off += d.len;
      }
      m.items += static_cast<std::uint64_t>(-head.value);
    } else {
      const auto nulls = run_extend_detail::fast_uleb(b, off);
      if (!nulls) break;
      m.items += static_cast<std::uint64_t>(nulls.value);
      off += nulls.len;
    }
    m.off = off;
  }
  return heads;
}

// The items of slabs read one after another, each from its own base.
std::vector<Opt> items(const std::vector<Slab>& slabs) {
  std::vector<Opt> out;
  for (const Slab& s : slabs) {
    auto part = items(s);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The scans' inline reader of one, two and three bytes answers as the general one does, at
// each length's edges and sign, and nothing where the bytes end inside the number.
TEST(Delta, FastLebReadsAsTheGeneralReader) {
  using run_extend_detail::fast_sleb;
  using run_extend_detail::fast_uleb;
  for (const std::int64_t v : {0L, 63L, 64L, -64L, -65L, 8191L, 8192L, -8192L, -8193L, (1L << 20) - 1, 1L << 20,
                               -(1L << 20), -(1L << 20) - 1, 1L << 40, -(1L << 40)}) {
    SCOPED_TRACE(v);
    std::array<std::uint8_t, 12> buf{};
    buf[0] = 0x55;  // a byte before the number: the readers start at an offset
    const auto len = static_cast<std::size_t>(put_sleb(buf.data() + 1, v) - (buf.data() + 1));
    const auto s = fast_sleb(Bytes(buf.data(), 1 + len), 1);
    EXPECT_EQ(s.len, len);
    EXPECT_EQ(s.value, v);
    EXPECT_FALSE(fast_sleb(Bytes(buf.data(), len), 1));
    if (v < 0) continue;
    const auto ulen = static_cast<std::size_t>(put_uleb(buf.data() + 1, static_cast<std::uint64_t>(v)) - (buf.data() + 1));
    const auto u = fast_uleb(Bytes(buf.data(), 1 + ulen), 1);
    EXPECT_EQ(u.len, ulen);
    EXPECT_EQ(u.value, v);
    EXPECT_FALSE(fast_uleb(Bytes(buf.data(), ulen), 1));
  }
}

TEST(Delta, DecodesValuesAndBounds) {
  struct Case {
    const char* in;
    std::vector<Opt> values;
    Agg min, max;
  } cases[] = {
      {"7F 0A 03 01", {10, 11, 12, 13}, 10, 13},
      {"7F 05 03 7F", {5, 4, 3, 2}, 2, 5},
      // The bounds cover the values inside a run, not only its ends (-1 has no aggregate).
      {"7F 7E 05 01", {-2, -1, 0, 1, 2, 3}, 1, 3},
      {"00 02 7F 03", {std::nullopt, std::nullopt, 3}, 3, 3},
      {"7F 05 00 01 7F 02", {5, std::nullopt, 7}, 5, 7},
  };
  for (auto& c : cases) {
    auto col = CC::load(hex(c.in));
    ASSERT_TRUE(col) << c.in;
    ASSERT_EQ(col->slabs.size(), 1u);
    EXPECT_EQ(items(col->slabs[0]), c.values) << c.in;
    EXPECT_EQ(col->slabs[0].min(), c.min) << c.in;
    EXPECT_EQ(col->slabs[0].max(), c.max) << c.in;
    EXPECT_EQ(col->slabs[0].acc(), 0u);
  }
}

TEST(Delta, SlabsDecodeOnTheirOwn) {
  // Values jumping around force literal runs, over more bytes than a slab holds.
  ByteVec b;
  std::vector<Opt> want;
  std::int64_t prev = 0;
  for (int i = 0; i < static_cast<int>(2 * DeltaCursor::kSlabBytes); ++i) {
    std::int64_t v = (i * 37) % 101;
    want.push_back(v);
    b.push_back(0x7F);
    write_sleb(b, v - prev);
    prev = v;
  }
  auto col = CC::load(b);
  ASSERT_TRUE(col);
  ASSERT_GT(col->slabs.size(), 1u);
  std::vector<Opt> got;
  for (auto& s : col->slabs) {
    auto part = items(s);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(col->slabs[1].abs(), *want[col->slabs[0].len() - 1]);
}

TEST(Delta, LoadKeepsCountersInRange) {
  auto enc = [](std::initializer_list<std::int64_t> diffs) {
    ByteVec b;
    for (auto d : diffs) {
      b.push_back(0x7F);
      write_sleb(b, d);
    }
    return b;
  };
  EXPECT_TRUE(CC::load(enc({4294967295ll})));
  EXPECT_TRUE(CC::load(enc({-5000000000ll})));
  auto big = CC::load(enc({4294967296ll}));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "counter out of range 4294967296");
  // Differences in range whose running value leaves the 32-bit range.
  auto run = CC::load(enc({4000000000ll, 4000000000ll}));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "counter out of range 8000000000");
  auto repeat = CC::load(hex("FF FF FF FF FF FF FF FF 3F 7F"));  // 2^62 - 1 times -1
  ASSERT_TRUE(repeat);
  auto under = CC::load(hex("FF FF FF FF FF FF FF FF 3F 40"));  // 2^62 - 1 times -64
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().kind(), PackError::Kind::BadFormat);
}

TEST(Delta, EncoderWrapsAndDecoderFollows) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  std::vector<Opt> values = {lo, hi, std::nullopt, lo, 0, hi, hi};
  Encoder<DeltaCursor> e(false);
  for (auto& v : values) e.append(v);
  auto slabs = std::move(e).into_slabs();
  ASSERT_EQ(slabs.size(), 1u);
  EXPECT_EQ(items(slabs[0]), values);
  // The same values spliced into an existing slab.
  auto col = CC::load(hex("7F 0A 03 01"));
  auto out = CC::splice(col->slabs[0], 2, 0, values);
  auto got = items(out.slabs);
  std::vector<Opt> want = {10, 11};
  want.insert(want.end(), values.begin(), values.end());
  want.insert(want.end(), {12, 13});
  EXPECT_EQ(got, want);
}

TEST(Delta, EncoderAppendsDifferences) {
  Encoder<DeltaCursor> e(true);
  for (Opt v : {Opt(10), Opt(11), Opt(12), Opt(), Opt(13)}) e.append(v);
  ByteVec out;
  std::move(e).save_to(out);
  EXPECT_EQ(to_hex(out), "7F 0A 02 01 00 01 7F 01");
  Encoder<DeltaCursor> nulls(true);
  nulls.append(std::nullopt);
  ByteVec none;
  EXPECT_EQ(std::move(nulls).save_to_unless_empty(none), (ByteRange{0, 0}));
}

TEST(Delta, Splices) {
  auto col = CC::load(hex("7F 0A 03 01"));
  const Slab& s = col->slabs[0];
  auto mid = CC::splice(s, 2, 0, std::vector<Opt>{20});
  ASSERT_EQ(mid.slabs.size(), 1u);
  EXPECT_EQ(items(mid.slabs[0]), (std::vector<Opt>{10, 11, 20, 12, 13}));
  EXPECT_EQ(mid.acc_before, 0u);
  auto del = CC::splice(s, 1, 2, std::vector<Opt>{std::nullopt});
  EXPECT_EQ(items(del.slabs[0]), (std::vector<Opt>{10, std::nullopt, 13}));
  auto front = CC::splice(s, 0, 1, std::vector<Opt>{});
  EXPECT_EQ(items(front.slabs[0]), (std::vector<Opt>{11, 12, 13}));
  EXPECT_TRUE(CC::splice(s, 0, 4, std::vector<Opt>{}).slabs.empty());

  std::vector<Opt> many;
  for (int i = 0; i < static_cast<int>(2 * DeltaCursor::kSlabBytes); ++i) many.push_back(i * i);
  // A slab grown past its byte target is cut; every piece decodes alone from its base.
  auto grown = CC::splice(s, 4, 0, many);
  ASSERT_GT(grown.slabs.size(), 2u);
  std::vector<Opt> want = {10, 11, 12, 13};
  want.insert(want.end(), many.begin(), many.end());
  EXPECT_EQ(items(grown.slabs), want);
  for (const Slab& piece : grown.slabs) EXPECT_LT(piece.byte_len(), DeltaCursor::kSlabBytes + 20u);
  EXPECT_EQ(grown.slabs[1].abs(), *items(grown.slabs[0]).back());
}

TEST(Delta, SpliceOfASlabWithABase) {
  // A second slab starting after the value 100.
  Slab s(hex("7F 05 02 01"), 3, 0, 100);
  auto out = CC::splice(s, 1, 0, std::vector<Opt>{50});
  ASSERT_EQ(out.slabs.size(), 1u);
  EXPECT_EQ(out.slabs[0].abs(), 100);
  EXPECT_EQ(items(out.slabs[0]), (std::vector<Opt>{105, 50, 106, 107}));
}

// Items put into a delta slab by rewriting its runs give the bytes of the general splice,
// wherever it goes and whatever it holds; a slab that is not canonical, or one the general
// splice would cut, is left to that splice.
TEST(Delta, RewriteOfItemsMatchesTheGeneralSplice) {
  std::mt19937_64 rng(11);
  const std::int64_t far = std::numeric_limits<std::int64_t>::max();
  // Counters wrap, as the column's differences do.
  auto plus = [](std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
  };
  int rewritten = 0, in_literal = 0;
  for (int round = 0; round < 300; ++round) {
    // Counters typed on, jumping, repeating, null and at the edges of the range.
    std::vector<Opt> values;
    std::int64_t v = static_cast<std::int64_t>(rng() % 50);
    // Now and then a slab with more runs than a slab of a quarter the size could hold.
    for (std::size_t n = rng() % (round % 20 == 0 ? 4 * DeltaCursor::kSlabBytes / 5 : 40); n > 0; --n) {
      switch (rng() % 6) {
        case 0: values.push_back(std::nullopt); continue;
        case 1: v = plus(v, static_cast<std::int64_t>(rng() % 300) - 150); break;
        case 2: break;
        case 3: v = rng() % 2 ? far : -far; break;
        default: v = plus(v, 1);
      }
      values.push_back(v);
    }
    Encoder<DeltaCursor> enc(false);
    for (const Opt& x : values) enc.append(x);
    // The slabs of a longer column start from a base of their own.
    for (const Slab& s : std::move(enc).into_slabs()) {
      const std::vector<Opt> held = items(s);
      for (std::uint64_t at = 0; at <= s.len(); ++at) {
        const auto held_at = [&](std::uint64_t k, std::int64_t none) {
          return k < held.size() ? held[k].value_or(none) : none;
        };
        const std::int64_t before = held_at(at - 1, 7);
        // The difference before the place once more, and the value whose next difference
        // repeats the one after it: each makes a repeat run of two.
        const std::int64_t again = plus(before, plus(before, -held_at(at - 2, 0)));
        const std::int64_t ahead = plus(held_at(at, 0), plus(held_at(at, 0), -held_at(at + 1, 0)));
        for (const Opt item : {Opt(), Opt(plus(before, 1)), Opt(plus(before, 2)), Opt(before), Opt(-far),
                               Opt(static_cast<std::int64_t>(rng() % 1000)), Opt(again), Opt(ahead)}) {
          // One item, or a few pasted (typed on from it, then a jump).
          std::vector<Opt> put{item};
          if (rng() % 3 == 0) {
            put.push_back(item ? Opt(plus(*item, 1)) : Opt());
            put.push_back(Opt(static_cast<std::int64_t>(rng() % 1000)));
          }
          const auto general = CC::splice(s, at, 0, put);
          RunMark mark = RunMark::start(s);
          const auto fast = insert_delta_items<DeltaCursor::kSlabBytes>(s, at, put, mark);
          if (general.slabs.size() != 1) {
            EXPECT_FALSE(fast.has_value());
            continue;
          }
          const std::string want = to_hex(ByteVec(general.slabs[0].bytes().begin(), general.slabs[0].bytes().end()));
          // A lone value going into a literal run: the same bytes, read from the start or from
          // any run head before the place.
          RunMark start = RunMark::start(s);
          if (put.size() == 1 && put[0]) {
            if (const auto lit = insert_delta_in_literal<DeltaCursor::kSlabBytes>(s, at, *put[0], start)) {
              EXPECT_EQ(to_hex(lit->applied_to(s.bytes())), want)
                  << "slab " << to_hex(ByteVec(s.bytes().begin(), s.bytes().end())) << " at " << at;
              ++in_literal;
              for (const RunMark& head : run_heads(s)) {
                if (head.items >= at) break;
                RunMark from = head;
                const auto on = insert_delta_in_literal<DeltaCursor::kSlabBytes>(s, at, *put[0], from);
                ASSERT_TRUE(on.has_value()) << "from run at byte " << head.off;
                EXPECT_EQ(to_hex(on->applied_to(s.bytes())), want) << "from byte " << head.off;
              }
            }
          }
          if (!fast) continue;  // differences of ten bytes are left to the general splice too
          EXPECT_EQ(to_hex(fast->applied_to(s.bytes())), want)
              << "slab " << to_hex(ByteVec(s.bytes().begin(), s.bytes().end())) << " at " << at;
          ++rewritten;
          // Read on from any run before the place (where the last insert left it), the rewrite
          // and the run it leaves marked are the same.
          for (const RunMark& head : run_heads(s)) {
            if (head.items >= at) break;
            RunMark from = head;
            const auto on = insert_delta_items<DeltaCursor::kSlabBytes>(s, at, put, from);
            ASSERT_TRUE(on.has_value()) << "from run at byte " << head.off;
            EXPECT_EQ(to_hex(on->applied_to(s.bytes())), want)
                << "slab " << to_hex(ByteVec(s.bytes().begin(), s.bytes().end())) << " at " << at << " from byte "
                << head.off;
            EXPECT_EQ(std::tie(from.off, from.items, from.abs), std::tie(mark.off, mark.items, mark.abs));
          }
        }
      }
    }
  }
  EXPECT_GT(rewritten, 1000);
  EXPECT_GT(in_literal, 100);
  // Runs a writer would not write (a repeat run of one, two literal runs side by side, as
  // stored bytes may hold) away from the place: the rewrite still gives the general splice's
  // bytes, which keeps them as they stand; near the place they leave it to that splice.
  int odd_rewritten = 0;
  const ByteVec middle = hex("7F 05 02 01 7F 64 03 7F 00 04");  // +5, +1 +1, +100, -1 -1 -1, four nulls
  for (const char* head : {"", "01 0A", "7F 0A 7F 05"}) {
    for (const char* tail : {"", "01 0A", "7F 0A 7F 05"}) {
      ByteVec bytes = hex(head);
      bytes.insert(bytes.end(), middle.begin(), middle.end());
      const ByteVec t = hex(tail);
      bytes.insert(bytes.end(), t.begin(), t.end());
      const std::uint64_t len = 11 + (std::string(head).size() + 1) / 6 + (std::string(tail).size() + 1) / 6;
      const Slab s(bytes, len, 0, 3);
      ASSERT_EQ(items(s).size(), len) << head << " | " << tail;
      for (std::uint64_t at = 0; at <= len; ++at) {
        for (const Opt item : {Opt(), Opt(8), Opt(108), Opt(-3)}) {
          const std::vector<Opt> put{item};
          const auto general = CC::splice(s, at, 0, put);
          if (item) {
            RunMark start = RunMark::start(s);
            if (const auto lit = insert_delta_in_literal<DeltaCursor::kSlabBytes>(s, at, *item, start)) {
              ASSERT_EQ(general.slabs.size(), 1u);
              EXPECT_EQ(to_hex(lit->applied_to(s.bytes())),
                        to_hex(ByteVec(general.slabs[0].bytes().begin(), general.slabs[0].bytes().end())))
                  << "slab " << to_hex(bytes) << " at " << at;
            }
          }
          RunMark mark = RunMark::start(s);
          const auto fast = insert_delta_items<DeltaCursor::kSlabBytes>(s, at, put, mark);
          if (!fast) continue;
          ASSERT_EQ(general.slabs.size(), 1u);
          EXPECT_EQ(to_hex(fast->applied_to(s.bytes())),
                    to_hex(ByteVec(general.slabs[0].bytes().begin(), general.slabs[0].bytes().end())))
              << "slab " << to_hex(bytes) << " at " << at;
          ++odd_rewritten;
        }
      }
    }
  }
  EXPECT_GT(odd_rewritten, 100);
  // The empty slab of an empty column has no bytes at all.
  RunMark empty_start;
  const auto first = insert_delta_items<DeltaCursor::kSlabBytes>(Slab(), 0, std::vector<Opt>{5}, empty_start);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(to_hex(first->applied_to(Bytes())), "7F 05");
  // A repeat run of one (as a cut may leave) or two literal runs side by side: not canonical.
  for (const char* odd : {"01 0A 7F 01", "7F 0A 7F 05"}) {
    Slab s(hex(odd), 2, 0, 0);
    for (std::uint64_t at = 0; at <= 2; ++at) {
      RunMark mark = RunMark::start(s);
      EXPECT_FALSE(insert_delta_items<DeltaCursor::kSlabBytes>(s, at, std::vector<Opt>{3}, mark).has_value()) << odd;
    }
  }
}

TEST(Delta, WriteRunsRebasesEachSlab) {
  Slab a(hex("7F 0A 02 01"), 3, 0, 0);      // 10 11 12
  Slab b(hex("00 01 7F 01 02 01"), 4, 0, 12);  // null 13 14 15
  DeltaState state;
  SlabWriter<std::int64_t> w(64, true);
  CC::write_runs(state, w, a);
  CC::write_runs(state, w, b);
  state.flush(w);
  ByteVec out;
  std::move(w).write(out);
  EXPECT_EQ(to_hex(out), "7F 0A 02 01 00 01 03 01");
}

TEST(Delta, ValueSearchesInsideRuns) {
  using R = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(_contains_range(10, 2, 5, 13, 18), R(2, 4));
  EXPECT_EQ(_contains_range(10, -2, 5, 3, 7), R(2, 4));
  EXPECT_EQ(_contains_range(10, 0, 5, 10, 11), R(0, 5));
  auto empty = _contains_range(10, 2, 0, 0, 100);
  EXPECT_GE(empty.first, empty.second);

  using F = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  strata::Run<std::int64_t> down{4, -1};
  EXPECT_EQ(DeltaCursor::find_value_in_run(2, down, 3), F({2, 3}));
  EXPECT_EQ(DeltaCursor::find_value_in_run(2, down, 6), F());
  EXPECT_EQ(DeltaCursor::find_value_in_run(2, down, 0), F());
  EXPECT_EQ(DeltaCursor::find_value_in_run(2, strata::Run<std::int64_t>{4, std::nullopt}, 0),
            F({0, 4}));
}

}  // namespace
}  // namespace strata
