/*
 * Checks that the column writers used for changes produce the same bytes as the run-length
 * encoders, whichever way the items are handed over. Random columns go in item by item, through an
 * index function, or as ready-made steps, and the results are compared with reference() or with
 * the item-by-item form. The random engines have fixed seeds, so a failing round can be repeated.
 * The force flag decides whether a column holding only nulls or only falses is still written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/column_encoders.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "plait/engine/storage/change_op_columns.h"

namespace plait::encoding {
namespace {

using Range = std::pair<std::size_t, std::size_t>;
using Bytes = std::vector<std::uint8_t>;

// The engine's own run-length encoders, the reference the change writers must match.
template <class Enc, class Items>
Bytes reference(const Items& items) {
  Bytes out;
  // The encoder appends straight to the buffer it is given, so nothing has to be taken from it
  // after finish().
  Enc e(out);
  for (const auto& v : items) e.append(v);
  e.finish();
  return out;
}

template <class Kind, class Items>
Bytes encoded(const Items& items, bool force = false) {
  // The one byte in front shows that the returned range counts from the start of the buffer, not
  // of the column; it is cut off again before the bytes are compared.
  Bytes out{0xEE};  // a column never starts at 0 inside a chunk
  const Range r = encode_items<Kind, Range>(out, items, [](const auto& v) { return v; }, force);
  EXPECT_EQ(r.first, 1u);
  EXPECT_EQ(r.second, out.size());
  return Bytes(out.begin() + 1, out.end());
}

// The same column through encode_runs, which hands whole runs to the encoder.
template <class Kind, class Items>
Bytes encoded_runs(const Items& items, bool force = false) {
  Bytes out{0xEE};
  // The items are reached by index instead of being iterated, which lets the encoder look for the
  // end of a run itself.
  const Range r = encode_runs<Kind, Range>(out, items.size(), [&](std::size_t i) { return items[i]; }, force);
  EXPECT_EQ(r.first, 1u);
  EXPECT_EQ(r.second, out.size());
  return Bytes(out.begin() + 1, out.end());
}

TEST(ChangeColumnEncoders, SameBytesAsTheRunLengthEncoders) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 400; ++round) {
    // Lengths run from 0 to 39, so empty columns come up as well.
    const std::size_t n = rng() % 40;
    // Few distinct values and many nulls make runs, literals and their seams.
    const unsigned nulls = static_cast<unsigned>(rng() % 4);
    std::vector<std::optional<std::uint64_t>> u;
    std::vector<std::optional<std::int64_t>> d;
    std::vector<std::optional<std::string>> s;
    std::vector<std::optional<std::string_view>> sv;
    std::vector<bool> b;
    for (std::size_t i = 0; i < n; ++i) {
      // With nulls at 0 there are none; at 1, 2 and 3 the chance of a null is one in 4, 3 and 2.
      // The first test also keeps the all-values case in play.
      const bool null = nulls > 0 && rng() % (5 - nulls) == 0;
      // One value in four uses all 64 bits, which gives long LEB128 numbers and, once cast to
      // signed, deltas that may wrap. The rest are 0 to 2, so neighbours often match.
      const std::uint64_t x = rng() % 4 == 0 ? rng() : rng() % 3;
      u.push_back(null ? std::nullopt : std::optional<std::uint64_t>(x));
      d.push_back(null ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(x)));
      // Lengths 0 to 2 include the empty string, which must stay distinct from a null.
      s.push_back(null ? std::nullopt : std::optional<std::string>(std::string(x % 3, 'k')));
      b.push_back(rng() % 3 == 0);
    }
    // The views are taken only once s is complete: while it grows, its strings may move, and views
    // into them would dangle.
    for (const auto& v : s) sv.push_back(v ? std::optional<std::string_view>(*v) : std::nullopt);
    EXPECT_EQ(encoded<UintColumn>(u), reference<RleEncoder<std::uint64_t>>(u)) << round;
    EXPECT_EQ(encoded<DeltaColumn>(d), reference<DeltaEncoder>(d)) << round;
    EXPECT_EQ(encoded<StringColumn>(sv), reference<RleEncoder<std::string>>(s)) << round;
    EXPECT_EQ(encoded_runs<UintColumn>(u), reference<RleEncoder<std::uint64_t>>(u)) << round;
    EXPECT_EQ(encoded_runs<DeltaColumn>(d), reference<DeltaEncoder>(d)) << round;
    EXPECT_EQ(encoded_runs<StringColumn>(sv), reference<RleEncoder<std::string>>(s)) << round;
    // The reference encoders drop a column of nulls only, so the forced form is compared with the
    // item-by-item writer instead.
    EXPECT_EQ(encoded_runs<UintColumn>(u, true), encoded<UintColumn>(u, true)) << round;
    // Forced flags match the encoder that writes falses too; unforced ones match the encoder that
    // leaves out a column without a true.
    EXPECT_EQ(encoded<BooleanColumn>(b, true), reference<BooleanEncoder>(b)) << round;
    EXPECT_EQ(encoded<BooleanColumn>(b), reference<MaybeBooleanEncoder>(b)) << round;
  }
}

// The same column through encode_each, handed as steps of several items where they come
// together: equal neighbours, and for a delta column also values ascending by one.
template <class Kind, class Items>
Bytes encoded_steps(const Items& items, bool force = false) {
  Bytes out{0xEE};
  const Range r = encode_each<Kind, Range>(
      out,
      [&](const auto& take) {
        for (std::size_t i = 0; i < items.size();) {
          // Two empty optionals compare equal, so neighbouring nulls are joined into one step like
          // any other repeat.
          std::size_t j = i + 1;
          while (j < items.size() && items[j] == items[i]) ++j;
          if constexpr (Kind::kKind == strata::CursorKind::Delta) {
            // An ascending stretch is sought only where the item has no equal neighbour after it.
            // The items 4, 4, 5, 6 become take(4, 2) and then take(5, 2, true), where the flag
            // says that the values rise by one. A stretch of a single item falls through to the
            // plain step below.
            if (j == i + 1) {
              while (j < items.size() && items[j] && items[j - 1] && *items[j] == *items[j - 1] + 1) ++j;
              if (j > i + 1) {
                take(items[i], j - i, true);
                i = j;
                continue;
              }
            }
          }
          take(items[i], j - i);
          i = j;
        }
      },
      force);
  EXPECT_EQ(r.first, 1u);
  EXPECT_EQ(r.second, out.size());
  return Bytes(out.begin() + 1, out.end());
}

Bytes flag_steps(const std::vector<bool>& flags, bool force) {
  Bytes out;
  // The steps must cover exactly flags.size() items, the count passed in here. For false, false,
  // true they are (false, 2) and (true, 1).
  encode_flags<Range>(out, flags.size(), [&](const auto& take) {
    for (std::size_t i = 0; i < flags.size();) {
      std::size_t j = i + 1;
      while (j < flags.size() && flags[j] == flags[i]) ++j;
      take(flags[i], j - i);
      i = j;
    }
  }, force);
  return out;
}

TEST(ChangeColumnEncoders, StepsOfSeveralItemsWriteTheSameBytes) {
  std::mt19937_64 rng(29);
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = rng() % 40;
    std::vector<std::optional<std::uint64_t>> u;
    std::vector<std::optional<std::int64_t>> d;
    std::vector<bool> b;
    for (std::size_t i = 0; i < n; ++i) {
      // Repeats, ascending stretches, nulls and jumps, each a few items long.
      const unsigned kind = static_cast<unsigned>(rng() % 4);
      // After a null, or at the start, the next repeat or rise counts from 0.
      const std::int64_t last = d.empty() || !d.back() ? 0 : *d.back();
      const std::optional<std::int64_t> v = kind == 0   ? std::optional<std::int64_t>(last)
                                            : kind == 1 ? std::optional<std::int64_t>(last + 1)
                                            : kind == 2 ? std::nullopt
                                                        : std::optional<std::int64_t>(static_cast<std::int64_t>(rng() % 9) - 4);
      d.push_back(v);
      // The cast comes before the remainder, so a negative v wraps to a large unsigned number and
      // the result stays between 0 and 2: -4 gives 0.
      u.push_back(v ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*v) % 3) : std::nullopt);
      // After a true the chance of another is two in three, otherwise one in three, so runs of
      // trues grow longer than independent draws would make them.
      b.push_back(rng() % 3 == 0 || (i > 0 && b.back() && rng() % 2 == 0));
    }
    EXPECT_EQ(encoded_steps<UintColumn>(u), reference<RleEncoder<std::uint64_t>>(u)) << round;
    EXPECT_EQ(encoded_steps<UintColumn>(u, true), encoded<UintColumn>(u, true)) << round;
    EXPECT_EQ(encoded_steps<DeltaColumn>(d), reference<DeltaEncoder>(d)) << round;
    EXPECT_EQ(flag_steps(b, true), encoded<BooleanColumn>(b, true)) << round;
    EXPECT_EQ(flag_steps(b, false), encoded<BooleanColumn>(b)) << round;
  }
}

TEST(ChangeColumnEncoders, EmptyAndAllNullColumnsWriteNothing) {
  const std::vector<std::optional<std::uint64_t>> none, nulls(3);
  const std::vector<bool> no_bools, falses(4, false);
  // Forcing keeps a column that has items but no content; without any items there is still nothing
  // to write.
  EXPECT_TRUE(encoded<UintColumn>(none, true).empty());
  EXPECT_TRUE(encoded<BooleanColumn>(no_bools, true).empty());
  EXPECT_TRUE(encoded<UintColumn>(nulls).empty());
  EXPECT_TRUE(encoded<BooleanColumn>(falses).empty());
  EXPECT_EQ(encoded<BooleanColumn>(falses, true), (Bytes{0x04}));
  EXPECT_EQ(encoded<UintColumn>(nulls, true), (Bytes{0x00, 0x03}));
  EXPECT_TRUE(encoded_runs<UintColumn>(none, true).empty());
  EXPECT_TRUE(encoded_runs<UintColumn>(nulls).empty());
  EXPECT_EQ(encoded_runs<UintColumn>(nulls, true), (Bytes{0x00, 0x03}));
}

TEST(ChangeColumnEncoders, ChangeOpsOmitColumnsThatCarryNothing) {
  // Root-only, non-inserting, mark-free ops: no object, key element, expand or mark columns,
  // but the insert column is still written.
  std::vector<storage::StoredOp> ops(2);
  ops[0].key = std::string("a");
  ops[0].action = 1;
  ops[1].key = std::string("b");
  ops[1].action = 1;
  // One predecessor in the second op is enough for the predecessor columns to be written, and
  // actor index 0 counts as a value, not as a null.
  ops[1].pred = {OpId{1, 0}};
  Bytes out;
  const auto c = storage::encode_change_op_columns(ops, out);
  EXPECT_FALSE(c.obj);
  EXPECT_TRUE(c.key_actor.empty());
  EXPECT_TRUE(c.key_counter.empty());
  EXPECT_TRUE(c.expand.empty());
  EXPECT_TRUE(c.mark_name.empty());
  ASSERT_EQ(c.insert.len(), 1u);
  // The two falses of the insert column become one count, 02, so the column is a single byte long.
  EXPECT_EQ(out[c.insert.start], 0x02);
  EXPECT_FALSE(c.pred_actor.empty());
}

}  // namespace
}  // namespace plait::encoding
