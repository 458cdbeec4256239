/*
 * Checks the LEB128 readers and writers against tables of bytes and by round trips. The readers
 * are strict: a number must use its shortest encoding and fit its type, and input that ends too
 * early asks for another byte. Each read is reduced to an Outcome, so that one comparison covers
 * the value, the bytes consumed and the kind of failure. The last round trip ties the writers, the
 * readers and the size functions together at every power of two.
 */
#include "plait/engine/storage/leb128.h"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

#include "tests/engine/test_bytes.h"

namespace plait {
namespace {

using test::hex;
using E = leb128::Error;

// Outcome of one read: the value and bytes consumed, or an error, or Incomplete.
struct Outcome {
  std::variant<std::pair<std::int64_t, std::size_t>, E, parse::Needed> v;
  // Compares which alternative is held as well as its content, so an error cannot equal a value.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Casts each value to a signed 64-bit number so that one table type serves all the readers.
// Unsigned values from 2^63 upwards therefore show as negative.
template <class R>
Outcome outcome(const R& r) {
  if (r) return {std::pair<std::int64_t, std::size_t>{static_cast<std::int64_t>(r->value), r->rest.position()}};
  if (r.error().is_incomplete()) return {parse::Needed{r.error().needed()}};
  return {r.error().err()};
}
Outcome ok(std::int64_t v, std::size_t n) { return {std::pair<std::int64_t, std::size_t>{v, n}}; }
Outcome err(E e) { return {e}; }
Outcome more(std::size_t n) { return {parse::Needed{n}}; }

struct Case {
  const char* bytes;
  Outcome expected;
};

TEST(Leb128, UnsignedStrictReader) {
  // AC 02 is 44 + 2 * 128 = 300. Nine bytes carry 63 bits, so a tenth may add just one: 01 fits,
  // 02 is too large. A final 00 adds nothing and is overlong.
  const Case cases[] = {
      {"00", ok(0, 1)},
      {"7f", ok(127, 1)},
      {"80 01", ok(128, 2)},
      {"ac 02", ok(300, 2)},
      {"ff ff ff ff ff ff ff ff ff 01", ok(-1 /* 2^64 - 1 */, 10)},
      {"ff ff ff ff ff ff ff ff ff 02", err(E::Leb128TooLarge)},
      {"80 80 80 80 80 80 80 80 80 80", err(E::Leb128TooLarge)},
      {"80 80 80 80 80 80 80 80 80 00", err(E::Leb128Overlong)},
      {"80 00", err(E::Leb128Overlong)},
      {"ff 00", err(E::Leb128Overlong)},
      {"", more(1)},
      {"80", more(1)},
      {"05 ff", ok(5, 1)},  // stops after the number
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(outcome(leb128_u64(parse::Input(bytes))), c.expected) << c.bytes;
  }
}

TEST(Leb128, NarrowAndNonzeroReaders) {
  // Four bytes carry 28 bits, leaving four for the fifth: 0F fits, while 10 would make 2^32. When
  // a number is both padded and too large, as in the last row, overlong is the error reported.
  const Case u32[] = {
      {"ff ff ff ff 0f", ok(0xFFFFFFFF, 5)},
      {"80 80 80 80 10", err(E::Leb128TooLarge)},
      {"80 80 80 80 90 00", err(E::Leb128Overlong)},
  };
  for (const auto& c : u32) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(outcome(leb128_u32(parse::Input(bytes))), c.expected) << c.bytes;
  }
  // 80 00 also spells zero, but the encoding fault is reported first.
  const Case nonzero[] = {
      {"00", err(E::UnexpectedZero)}, {"80 00", err(E::Leb128Overlong)}, {"01", ok(1, 1)}};
  for (const auto& c : nonzero) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(outcome(nonzero_leb128_u64(parse::Input(bytes))), c.expected) << c.bytes;
  }
}

TEST(Leb128, SignedStrictReader) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  // Bit 0x40 of the last byte is the sign. 40 alone is -64, so 64 needs c0 00, and that final 00
  // is not padding. In 80 00 the sign bit was already clear, so the 00 is overlong. D4 7D is 84 -
  // 3 * 128 = -300. A tenth byte holds one value bit and its sign copies, so 01 is too large.
  const Case cases[] = {
      {"7f", ok(-1, 1)},
      {"40", ok(-64, 1)},
      {"3f", ok(63, 1)},
      {"c0 00", ok(64, 2)},
      {"bf 7f", ok(-65, 2)},
      {"d4 7d", ok(-300, 2)},
      {"80 80 80 80 80 80 80 80 80 7f", ok(lo, 10)},
      {"ff ff ff ff ff ff ff ff ff 00", ok(hi, 10)},
      {"ff 7f", err(E::Leb128Overlong)},
      {"80 00", err(E::Leb128Overlong)},
      {"80 80 80 80 80 80 80 80 80 01", err(E::Leb128TooLarge)},
      {"80 80 80 80 80 80 80 80 80 00", err(E::Leb128Overlong)},
      {"", more(1)},
      {"80", more(1)},
  };
  for (const auto& c : cases) {
    const auto bytes = hex(c.bytes);
    EXPECT_EQ(outcome(leb128_i64(parse::Input(bytes))), c.expected) << c.bytes;
  }
}

TEST(Leb128, WritersAreMinimalAndRoundTrip) {
  const std::pair<std::uint64_t, const char*> unsigned_cases[] = {
      {0, "00"}, {127, "7f"}, {128, "80 01"}, {300, "ac 02"}};
  for (auto [v, bytes] : unsigned_cases) {
    OwnedSink s;
    // The writers return the number of bytes they wrote.
    EXPECT_EQ(write_uleb128(s, v), hex(bytes).size());
    EXPECT_EQ(s.vec(), hex(bytes));
  }
  const std::pair<std::int64_t, const char*> signed_cases[] = {
      {63, "3f"}, {64, "c0 00"}, {-64, "40"}, {-65, "bf 7f"}, {-300, "d4 7d"}};
  for (auto [v, bytes] : signed_cases) {
    OwnedSink s;
    EXPECT_EQ(write_sleb128(s, v), hex(bytes).size());
    EXPECT_EQ(s.vec(), hex(bytes));
  }
  // Every power-of-two boundary and its neighbours: the strict readers accept what the writers
  // write, and the size formulas agree with the writers.
  for (int bit = 0; bit < 64; ++bit) {
    for (std::int64_t off : {-1, 0, 1}) {
      // An offset of -1 becomes 2^64 - 1, and unsigned addition wraps, so this subtracts one. At
      // bit 0 the three values are 0, 1 and 2.
      const std::uint64_t u = (std::uint64_t{1} << bit) + static_cast<std::uint64_t>(off);
      std::vector<std::uint8_t> out;
      EXPECT_EQ(write_uleb128(out, u), uleb128_size(u));
      auto r = leb128_u64(parse::Input(out));
      ASSERT_TRUE(r) << u;
      EXPECT_EQ(r->value, u);
      // The negation is done on the unsigned value because negating the smallest signed number
      // would overflow. For u = 2^63 both entries are that number.
      for (std::int64_t s : {static_cast<std::int64_t>(u), static_cast<std::int64_t>(0 - u)}) {
        std::vector<std::uint8_t> o;
        EXPECT_EQ(write_sleb128(o, s), sleb128_size(s));
        auto rs = leb128_i64(parse::Input(o));
        ASSERT_TRUE(rs) << s;
        EXPECT_EQ(rs->value, s);
      }
    }
  }
}

TEST(Leb128, ErrorTexts) {
  // The chunk, column and document errors pass these texts on, so a change here also alters the
  // messages expected in their tests.
  EXPECT_EQ(leb128::to_string(E::Leb128TooLarge), "leb128 was too large for the destination type");
  EXPECT_EQ(leb128::to_string(E::Leb128Overlong), "leb128 was improperly encoded");
  EXPECT_EQ(leb128::to_string(E::UnexpectedZero),
            "leb128 was zero when it was expected to be nonzero");
}

}  // namespace
}  // namespace plait
