/*
 * Checks how single values are packed to bytes and read back, with the exact error for input that
 * can't be read. Numbers are LEB128, unsigned or signed; text and byte strings are a length
 * followed by their contents; the engine's own kinds are packed as numbers with further limits on
 * their range. Reading returns the value together with the number of bytes used, so a caller can
 * go on from there, and the width functions must agree with what packing really writes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "strata/action.h"
#include "strata/leb128_error.h"
#include "strata/mark_index_value.h"
#include "strata/pack.h"
#include "tests/strata/test_bytes.h"

namespace strata {
namespace {

using test::hex;
using test::to_hex;

// Each byte carries seven bits, lowest first, with the top bit set when more follow: 300 is 44 + 2
// * 128, so AC 02. In signed numbers bit 6 of the last byte is the sign, which is why 63 fits in
// 3F but 64 needs C0 00.
TEST(Pack, WritesMinimalLeb128) {
  struct Case {
    std::uint64_t v;
    const char* bytes;
  } unsigned_cases[] = {{0, "00"},
                        {127, "7F"},
                        {128, "80 01"},
                        {300, "AC 02"},
                        {4294967295u, "FF FF FF FF 0F"},
                        {~0ull, "FF FF FF FF FF FF FF FF FF 01"}};
  for (auto& c : unsigned_cases) {
    ByteVec out;
    write_uleb(out, c.v);
    EXPECT_EQ(to_hex(out), c.bytes) << c.v;
    EXPECT_EQ(uleb_len(c.v), out.size());
    EXPECT_EQ(read_uleb(out)->value, c.v);
  }
  struct SCase {
    std::int64_t v;
    const char* bytes;
  } signed_cases[] = {{0, "00"},    {63, "3F"},      {64, "C0 00"},   {-1, "7F"},
                      {-64, "40"},  {-65, "BF 7F"},  {-128, "80 7F"},
                      {std::numeric_limits<std::int64_t>::min(), "80 80 80 80 80 80 80 80 80 7F"},
                      {std::numeric_limits<std::int64_t>::max(), "FF FF FF FF FF FF FF FF FF 00"}};
  for (auto& c : signed_cases) {
    ByteVec out;
    write_sleb(out, c.v);
    EXPECT_EQ(to_hex(out), c.bytes) << c.v;
    EXPECT_EQ(sleb_len(c.v), out.size());
    EXPECT_EQ(read_sleb(out)->value, c.v);
  }
}

// The head of a literal run is its negated count, and negative numbers reach one further than
// positive ones: one byte goes down to -64, two to -8192 and three to -1048576.
TEST(Pack, LiteralHeaderLengths) {
  EXPECT_EQ(lit_header_len(1), 1u);
  EXPECT_EQ(lit_header_len(64), 1u);
  EXPECT_EQ(lit_header_len(65), 2u);
  EXPECT_EQ(lit_header_len(8192), 2u);
  EXPECT_EQ(lit_header_len(8193), 3u);
  EXPECT_EQ(lit_header_len(1048576), 3u);
  EXPECT_EQ(lit_header_len(1048577), 4u);
}

const char* kEnd = "failed to fill whole buffer";
const char* kLarge = "The number being read is larger than can be represented";

// A tenth byte has room for bit 63 alone, so 01 is the largest allowed there. Reading is lenient
// about length, taking 80 00 as zero in two bytes, and it ignores bytes after the number. When the
// input ends while a number goes on, the end is what gets reported, even if the tenth byte is
// already too large.
TEST(Pack, ReadsUnsignedWithItsErrors) {
  struct Case {
    const char* in;
    std::uint64_t value;
    std::size_t len;
    const char* error;
  } cases[] = {
      {"", 0, 0, kEnd},
      {"80", 0, 0, kEnd},
      {"80 00", 0, 2, nullptr},
      {"AC 02 FF", 300, 2, nullptr},
      {"FF FF FF FF FF FF FF FF FF 01", ~0ull, 10, nullptr},
      {"FF FF FF FF FF FF FF FF FF 02", 0, 0, kLarge},
      {"FF FF FF FF FF FF FF FF FF 82", 0, 0, kEnd},
      {"FF FF FF FF FF FF FF FF FF 82 00", 0, 0, kLarge},
  };
  for (auto& c : cases) {
    auto r = read_uleb(hex(c.in));
    if (c.error) {
      ASSERT_FALSE(r) << c.in;
      // Both failures share this kind, so the message is what tells them apart.
      EXPECT_EQ(r.error().kind(), PackError::Kind::InvalidNumber);
      EXPECT_EQ(r.error().message(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(r->value, c.value);
      EXPECT_EQ(r->len, c.len);
    }
  }
  EXPECT_TRUE(read_uleb({}).error().from_end_of_input());
}

// The tenth byte holds bit 63 and its sign extension, so 7F is accepted as the minimum. With 01
// there the number would be +2^63, one more than the maximum.
TEST(Pack, ReadsSignedWithItsErrors) {
  struct Case {
    const char* in;
    std::int64_t value;
    const char* error;
  } cases[] = {
      {"7F", -1, nullptr},
      {"40", -64, nullptr},
      {"3F", 63, nullptr},
      {"C0 00", 64, nullptr},
      {"80 80 80 80 80 80 80 80 80 7F", std::numeric_limits<std::int64_t>::min(), nullptr},
      {"80 80 80 80 80 80 80 80 80 01", 0, kLarge},
      {"", 0, kEnd},
      {"C0", 0, kEnd},
  };
  for (auto& c : cases) {
    auto r = read_sleb(hex(c.in));
    if (c.error) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.error) << c.in;
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(r->value, c.value) << c.in;
    }
  }
}

TEST(Pack, ThirtyTwoBitTypeRejectsLargerNumbers) {
  auto ok = Packable<std::uint32_t>::unpack(hex("FF FF FF FF 0F"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->value, 4294967295u);
  // These bytes are a well-formed number, 16 * 2^28 = 2^32, one past the 32-bit maximum. The
  // failure is therefore one of range and not an invalid number.
  auto bad = Packable<std::uint32_t>::unpack(hex("80 80 80 80 10"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PackError::Kind::CounterOutOfRange);
  EXPECT_EQ(bad.error().message(), "counter out of range 4294967296");
}

TEST(Pack, TextAndBytes) {
  // Text is a view of the input, which must outlive it.
  ByteVec empty_in = hex("00 61"), e_acute_in = hex("02 C3 A9");
  auto empty = Packable<std::string_view>::unpack(empty_in);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value, "");
  EXPECT_EQ(empty->len, 1u);
  auto e_acute = Packable<std::string_view>::unpack(e_acute_in);
  ASSERT_TRUE(e_acute);
  EXPECT_EQ(e_acute->value, "\xC3\xA9");
  EXPECT_EQ(e_acute->len, 3u);
  // A byte that never occurs in UTF-8, an overlong form of U+0000, and the surrogate U+D800. The
  // lengths are right, so the contents alone cause the failure.
  for (const char* bad : {"01 FF", "02 C0 80", "03 ED A0 80"}) {
    auto r = Packable<std::string_view>::unpack(hex(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "invalid utf8");
  }
  // A length past the end is an error and never reads beyond the input.
  EXPECT_FALSE(Packable<std::string_view>::unpack(hex("05 61 62")));
  // The length is 2^64 - 1, so adding the size of its own header to it would wrap around; it has
  // to be refused all the same.
  EXPECT_FALSE(Packable<Bytes>::unpack(hex("FF FF FF FF FF FF FF FF FF 01")));
  // Byte strings need not be UTF-8, and len counts the length byte and the two bytes of contents
  // but not the 09 after them.
  EXPECT_EQ(Packable<Bytes>::unpack(hex("02 00 FF 09"))->len, 3u);
  for (auto& err : {Packable<std::string_view>::unpack({}).error(),
                    Packable<Bytes>::unpack({}).error()}) {
    EXPECT_EQ(err.message(), kEnd);
  }
  ByteVec out;
  Packable<std::string_view>::pack("", out);
  Packable<Bytes>::pack(Bytes(), out);
  EXPECT_EQ(to_hex(out), "00 00");
  // A length of 200 takes two bytes itself, hence 202.
  EXPECT_EQ(Packable<std::string_view>::width(std::string(200, 'x')), 202u);
}

TEST(Pack, ErrorTexts) {
  EXPECT_EQ(PackError::invalid_utf8().message(), "invalid utf8");
  EXPECT_EQ(PackError::actor_index_out_of_range(3, 2).message(), "actor index out of range 3/2");
  EXPECT_EQ(PackError::counter_out_of_range(7).message(), "counter out of range 7");
  EXPECT_EQ(PackError::invalid_value("x", "y").message(), "invalid value for x: y");
  EXPECT_EQ(PackError::bad_format().message(), "malformed leb encoding");
}

TEST(Pack, EngineValueKinds) {
  // The number 8 reads correctly but lies just past the last action, so the error names the
  // allowed range and the integer found.
  auto bad = Packable<Action>::unpack(hex("08"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "invalid value for valid action (integer between 0 and 7): unexpected integer: 8");
  EXPECT_EQ(Packable<Action>::unpack(hex("05"))->value, Action::Increment);

  // The two numbers share one signed integer: 1 goes above the low 32 bits, 3 into them, and the
  // whole is negated for this End value, giving -4294967299.
  MarkIndexValue end{MarkIndexValue::Kind::End, 3, 1};
  ByteVec out;
  Packable<MarkIndexValue>::pack(end, out);
  EXPECT_EQ(out.size(), Packable<MarkIndexValue>::width(end));
  EXPECT_EQ(read_sleb(out)->value, -((std::int64_t{1} << 32) + 3));
  EXPECT_EQ(Packable<MarkIndexValue>::unpack(out)->value, end);
}

// display gives a sentence for people, debug the bare name of the enumerator.
TEST(Leb128Error, TextsAndNames) {
  EXPECT_EQ(display(Leb128Error::Leb128TooLarge), "leb128 was too large for the destination type");
  EXPECT_EQ(display(Leb128Error::Leb128Overlong), "leb128 was improperly encoded");
  EXPECT_EQ(display(Leb128Error::UnexpectedZero),
            "leb128 was zero when it was expected to be nonzero");
  EXPECT_EQ(debug(Leb128Error::Leb128TooLarge), "Leb128TooLarge");
  EXPECT_EQ(debug(Leb128Error::Leb128Overlong), "Leb128Overlong");
  EXPECT_EQ(debug(Leb128Error::UnexpectedZero), "UnexpectedZero");
}

}  // namespace
}  // namespace strata
