/*
 * Pins the byte format of the run-length, delta and boolean column codecs, and checks it against
 * the separate strata column store. Items pass through an encoder into bytes, which are compared
 * with literal hex and then decoded again, with both the items and the error text checked. In the
 * run-length format a signed LEB128 header comes first: positive for a run, negative for a
 * literal, zero for nulls. Delta columns put differences through that format, and boolean columns
 * hold only alternating counts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "plait/engine/columnar/boolean_codec.h"
#include "plait/engine/columnar/delta_codec.h"
#include "plait/engine/columnar/rle_decoder.h"
#include "plait/engine/columnar/rle_encoder.h"
#include "strata/column_data.h"
#include "strata/cursor.h"
#include "tests/engine/test_bytes.h"

namespace plait::encoding {
namespace {

using test::hex;
using U = std::optional<std::uint64_t>;
using I = std::optional<std::int64_t>;

// finish() must come before take(): it flushes the pending run and returns the byte count, which
// is checked against the bytes taken.
template <class Enc, class Items>
std::vector<std::uint8_t> encode(const Items& items) {
  Enc e;
  for (const auto& v : items) e.append(v);
  const std::size_t n = e.finish();
  auto bytes = e.take();
  EXPECT_EQ(n, bytes.size());
  return bytes;
}

// Every item up to the end, or the text of the first error as the last entry.
template <class Dec>
std::pair<std::vector<std::optional<typename Dec::Next::value_type::value_type::value_type>>, std::string>
decode_all(const std::vector<std::uint8_t>& bytes) {
  Dec d(bytes);
  std::vector<std::optional<typename Dec::Next::value_type::value_type::value_type>> out;
  // The bound turns a decoder that never reports its end into a "runaway" failure instead of a
  // hang.
  for (int guard = 0; guard < 10000; ++guard) {
    // The result has three layers: an error, then an empty optional for the end of the column,
    // then the item, which may itself be null. Only the first two stop the loop, so nulls are
    // collected like values.
    auto r = d.next();
    if (!r) return {out, r.error().to_string()};
    if (!*r) return {out, ""};
    out.push_back(**r);
  }
  return {out, "runaway"};
}

TEST(RleCodec, UnsignedByteTable) {
  // In "03 05 7f 07" the header 3 repeats the value 5 three times, and 7f is -1, a literal of one
  // value, 7. In "7e 01 02 02 03" the header is -2, so 1 and 2 stand as a literal before a run of
  // two 3s. A header of 00 is followed by the number of nulls.
  const std::pair<std::vector<U>, const char*> cases[] = {
      {{5, 5, 5, 7}, "03 05 7f 07"},
      {{1, 2, 3}, "7d 01 02 03"},
      {{9}, "7f 09"},
      {{1, 2, 2}, "7f 01 02 02"},
      {{1, 2, 3, 3}, "7e 01 02 02 03"},
      {{std::nullopt, std::nullopt, 4}, "00 02 7f 04"},
      {{4, std::nullopt, std::nullopt}, "7f 04 00 02"},
      {{std::nullopt, std::nullopt, std::nullopt}, ""},
      {{}, ""},
  };
  for (const auto& [items, bytes] : cases) {
    EXPECT_EQ(encode<RleEncoder<std::uint64_t>>(items), hex(bytes)) << bytes;
    const auto [back, error] = decode_all<RleDecoder<std::uint64_t>>(hex(bytes));
    EXPECT_EQ(error, "");
    // Trailing nulls are not written unless a value precedes them.
    std::vector<U> want = items;
    if (std::string(bytes).empty()) want.clear();
    EXPECT_EQ(back, want) << bytes;
  }
  // A literal of 64 values has a one-byte header, one of 65 two bytes.
  std::vector<U> lit;
  // The values are all distinct, so they form one literal. One signed LEB128 byte reaches down to
  // -64, which is 0x40; -65 needs a second byte and becomes bf 7f.
  for (std::uint64_t i = 0; i < 65; ++i) lit.push_back(i);
  EXPECT_EQ(encode<RleEncoder<std::uint64_t>>(std::vector<U>(lit.begin(), lit.end() - 1))[0], 0x40);
  const auto b65 = encode<RleEncoder<std::uint64_t>>(lit);
  EXPECT_EQ(b65[0], 0xbf);
  EXPECT_EQ(b65[1], 0x7f);
}

TEST(RleCodec, Strings) {
  using S = std::optional<std::string>;
  EXPECT_EQ(encode<RleEncoder<std::string>>(std::vector<S>{"a", "a"}), hex("02 01 61"));
  EXPECT_EQ(encode<RleEncoder<std::string>>(std::vector<S>{"a", "b"}), hex("7e 01 61 01 62"));
  // The bytes need a name here because the decoded items are string_views, which do not own their
  // text; a temporary would be gone before back[1] is compared.
  const auto bytes = hex("7e 01 61 01 62");
  const auto [back, error] = decode_all<RleDecoder<std::string_view>>(bytes);
  EXPECT_EQ(error, "");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(*back[1], "b");
}

TEST(RleCodec, DecoderEdgesAndErrors) {
  struct Case {
    const char* bytes;
    std::vector<U> items;
    const char* error;
  };
  // Items decoded before an error are kept: "7d 01" announces three literal values but holds one,
  // so 1 comes out before the failure. In the last row nine bytes already supply 63 bits, and the
  // tenth, 02, does not fit in what is left of 64.
  const Case cases[] = {
      {"00 00 03 05", {5, 5, 5}, ""},
      {"83 00 05", {5, 5, 5}, ""},  // a non-minimal count is accepted
      {"7d 01", {1}, "bad leb128"},
      {"02", {}, "bad leb128"},
      {"", {}, ""},
      // The smallest count has no negation.
      {"80 80 80 80 80 80 80 80 80 7f 01", {}, "invalid integer"},
      {"ff ff ff ff ff ff ff ff ff 02", {}, "bad leb128"},
  };
  for (const auto& c : cases) {
    const auto [back, error] = decode_all<RleDecoder<std::uint64_t>>(hex(c.bytes));
    EXPECT_EQ(back, c.items) << c.bytes;
    EXPECT_EQ(error, c.error) << c.bytes;
  }
  // The last row declares a length of 1000000001 with no text after it. The limit is reported
  // rather than a short read, so the length is checked before the text is fetched.
  const std::pair<const char*, const char*> strings[] = {
      {"7f 05 61", "failed to fill whole buffer"},
      {"7f 01 ff", "invalid string encoding"},
      {"7f 81", "bad leb128"},
      {"7f 81 94 eb dc 03", "attempted to allocate 1000000001 which is larger than the maximum of 1000000000"},
  };
  for (auto [bytes, error] : strings)
    EXPECT_EQ(decode_all<RleDecoder<std::string_view>>(hex(bytes)).second, error) << bytes;
}

TEST(DeltaCodec, ByteTableAndWrappingAtTheEnds) {
  const std::vector<I> items{10, 11, 12, std::nullopt, 20};
  // The differences are 10, 1, 1, null and 8. A null leaves the running value at 12, so the next
  // one is 20 - 12 = 8.
  EXPECT_EQ(encode<DeltaEncoder>(items), hex("7f 0a 02 01 00 01 7f 08"));
  EXPECT_EQ(decode_all<DeltaDecoder>(hex("7f 0a 02 01 00 01 7f 08")).first, items);
  // Values at both ends of the range round-trip exactly (a saturating codec would lose them).
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // The step from hi to lo does not fit in 64 signed bits; modulo 2^64 it is 1, and adding 1 to hi
  // with wrapping gives lo again.
  const std::vector<I> ends{hi, lo, hi, 0, lo, std::nullopt, -1, hi};
  EXPECT_EQ(decode_all<DeltaDecoder>(encode<DeltaEncoder>(ends)).first, ends);
}

TEST(BooleanCodec, ByteTable) {
  auto boolean = [](std::vector<bool> v) { return encode<BooleanEncoder>(v); };
  auto maybe = [](std::vector<bool> v) { return encode<MaybeBooleanEncoder>(v); };
  // Counts alternate and begin with false, so two falses and a true are 02 01, while a column that
  // begins with true needs a leading count of 0.
  EXPECT_EQ(boolean({false, false, true}), hex("02 01"));
  EXPECT_EQ(boolean({true, true}), hex("00 02"));
  EXPECT_EQ(boolean({}), hex(""));
  EXPECT_EQ(boolean({false, false}), hex("02"));
  EXPECT_EQ(maybe({false, false}), hex(""));
  EXPECT_EQ(maybe({false, true}), hex("01 01"));
  // The expand column of a change's ops.
  EXPECT_EQ(maybe({false, false, true, true, true, false}), hex("02 03 01"));
  EXPECT_EQ(maybe({true, false}), hex("00 01 01"));
  EXPECT_EQ(maybe({}), hex(""));

  // Zero falses, two trues, zero falses and one true read as three trues in a row.
  const auto runs = hex("00 02 00 01");
  BooleanDecoder d(runs);  // runs of 0 are skipped and still flip the value
  std::vector<bool> got;
  while (auto r = d.next()) {
    ASSERT_TRUE(r);
    if (!*r) break;
    got.push_back(**r);
  }
  EXPECT_EQ(got, (std::vector<bool>{true, true, true}));

  const auto empty = hex("");
  MaybeBooleanDecoder none(empty);
  EXPECT_FALSE(none.next()->has_value());
  const auto one = hex("00 01");
  MaybeBooleanDecoder some(one);
  // After its single true the decoder hands out a null item, with the outer optional set and the
  // inner one empty. A column without bytes, as above, reports its end at once.
  EXPECT_EQ(*some.next(), std::optional<std::optional<bool>>(true));
  EXPECT_EQ(*some.next(), std::optional<std::optional<bool>>(std::optional<bool>()));
}

// The column store writes the same format: both encoders produce the same bytes for the same
// items, and each side reads back the other's.
TEST(ColumnCodecs, AgreeWithTheColumnStore) {
  // A fixed seed makes each failing round repeatable. The low bits of such a generator have short
  // periods, hence the shift.
  std::uint64_t seed = 11;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<U> us;
    std::vector<I> ds;
    const int n = static_cast<int>(rnd() % 300);
    std::int64_t counter = 0;
    for (int i = 0; i < n; ++i) {
      // One pick in eight is a null in both columns. Picks 1 to 3 repeat the value 7 to form runs,
      // the others draw from 0 to 4; the counter mostly rises by one, which gives runs of equal
      // deltas.
      const auto pick = rnd() % 8;
      if (pick == 0) {
        us.push_back(std::nullopt);
        ds.push_back(std::nullopt);
        continue;
      }
      us.push_back(pick < 4 ? 7 : rnd() % 5);
      counter += pick < 6 ? 1 : static_cast<std::int64_t>(rnd() % 9);
      ds.push_back(counter);
    }
    const auto ours_u = encode<RleEncoder<std::uint64_t>>(us);
    const auto theirs_u = strata::ColumnData<strata::RleCursor<64, std::uint64_t>>::from_values(us);
    const auto ours_d = encode<DeltaEncoder>(ds);
    const auto theirs_d = strata::ColumnData<strata::DeltaCursor>::from_values(ds);
    // An all-null column is empty in our format; the store keeps its null run.
    if (!theirs_u.is_all_null()) {
      EXPECT_EQ(ours_u, theirs_u.to_bytes()) << round;
      // The nulls of ds sit at the same positions as those of us, so the one test on theirs_u
      // covers both columns.
      EXPECT_EQ(ours_d, theirs_d.to_bytes()) << round;
    }
    auto loaded_u = strata::ColumnData<strata::RleCursor<64, std::uint64_t>>::load(ours_u);
    ASSERT_TRUE(loaded_u);
    std::vector<U> back;
    auto it = loaded_u->iter_range(0, loaded_u->len());
    while (auto item = it.next()) back.push_back(*item);
    std::vector<U> want = us;
    // No bytes were written for a column of nulls only, so loading them gives no items and the
    // original length is lost.
    if (ours_u.empty()) want.clear();
    EXPECT_EQ(back, want);
    EXPECT_EQ(decode_all<DeltaDecoder>(theirs_d.to_bytes()).first,
              theirs_d.is_all_null() ? std::vector<I>(ds.size(), std::nullopt) : ds);
  }
}

}  // namespace
}  // namespace plait::encoding
