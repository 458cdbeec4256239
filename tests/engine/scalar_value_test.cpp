// The public scalar and the op set's stored scalar.
#include "plait/engine/scalar_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plait/engine/op_set2/scalar_value.h"

namespace plait {
namespace {

using B = std::vector<std::uint8_t>;

// Covers how as_datatype converts between number kinds, then which conversions it refuses. A
// refusal returns an error holding both a message and the value that was passed in.
TEST(ScalarValue, AsDatatypeTable) {
  struct Case {
    ScalarValue in;
    DataType to;
    ScalarValue out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Between int and uint the 64 bits are kept, so -1 becomes 18446744073709551615 and back. A
  // float drops its fraction towards zero (-3.7 gives -3) and is clamped to the target's range:
  // -3.7 as uint gives 0 and 1e300 as int gives the int64 maximum. NaN gives 0.
  const std::vector<Case> ok = {
      {ScalarValue::uint(9223372036854775807u), DataType::Counter,
       ScalarValue::counter(9223372036854775807)},
      {ScalarValue::int_(-1), DataType::Uint, ScalarValue::uint(18446744073709551615u)},
      {ScalarValue::uint(18446744073709551615u), DataType::Int, ScalarValue::int_(-1)},
      {ScalarValue::f64(-3.7), DataType::Int, ScalarValue::int_(-3)},
      {ScalarValue::f64(-3.7), DataType::Uint, ScalarValue::uint(0)},
      {ScalarValue::f64(1e300), DataType::Int, ScalarValue::int_(9223372036854775807)},
      {ScalarValue::f64(nan), DataType::Int, ScalarValue::int_(0)},
      {ScalarValue::f64(nan), DataType::Uint, ScalarValue::uint(0)},
      {ScalarValue::counter(5), DataType::F64, ScalarValue::f64(5.0)},
      {ScalarValue::int_(4), DataType::Timestamp, ScalarValue::timestamp(4)},
      {ScalarValue("x"), DataType::Unchanged, ScalarValue("x")},
  };
  for (const auto& c : ok) {
    auto r = c.in.as_datatype(c.to);
    ASSERT_TRUE(r) << c.in.debug();
    EXPECT_EQ(*r, c.out) << c.in.debug();
  }
  struct Bad {
    ScalarValue in;
    DataType to;
    std::string message;
  };
  // 9223372036854775808 is one above the int64 maximum, so Timestamp refuses it, while the first
  // row of the table above converts the maximum itself to a counter. A counter converts to F64 but
  // not to Counter, its own kind.
  const std::vector<Bad> bad = {
      {ScalarValue::uint(9223372036854775808u), DataType::Timestamp,
       "Invalid scalar value, expected an integer but received an integer larger than "
       "i64::max_value"},
      {ScalarValue("abc"), DataType::Int,
       "Invalid scalar value, expected an int but received \"abc\""},
      {ScalarValue::null(), DataType::Bytes,
       "Invalid scalar value, expected a vector of bytes but received null"},
      {ScalarValue::counter(5), DataType::Counter,
       "Invalid scalar value, expected an integer but received Counter: 5"},
  };
  for (const auto& c : bad) {
    auto r = c.in.as_datatype(c.to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().raw_value, c.in);
  }
}

TEST(ScalarValue, DisplayAndEquality) {
  const std::string half = ScalarValue::f64(0.5).to_string();
  // The text always shown here has 324 digits after the point: the 5 and 323 zeros.
  EXPECT_EQ(half, "0.5" + std::string(323, '0'));
  EXPECT_EQ(ScalarValue("abc").to_string(), "\"abc\"");
  EXPECT_EQ(ScalarValue::bytes({}).to_string(), "\"[]\"");
  EXPECT_EQ(ScalarValue::bytes({1, 2}).to_string(), "\"[1, 2]\"");
  EXPECT_EQ(ScalarValue::unknown(12, {}).to_string(), "unknown type 12");
  EXPECT_EQ(ScalarValue::timestamp(3).to_string(), "Timestamp: 3");
  EXPECT_EQ(ScalarValue::counter(3).to_string(), "Counter: 3");
  // Counters are equal when their second members match; the differing first members, 1 and 4, play
  // no part.
  EXPECT_EQ(ScalarValue::counter(Counter{1, 5}), ScalarValue::counter(Counter{4, 5}));
  // Floats compare as numbers, not as bit patterns: the two zeros are equal, and a NaN differs
  // even from itself.
  EXPECT_EQ(ScalarValue::f64(0.0), ScalarValue::f64(-0.0));
  const auto nan = ScalarValue::f64(std::nan(""));
  EXPECT_FALSE(nan == nan);
  EXPECT_FALSE(ScalarValue::int_(1) == ScalarValue::uint(1));
}

TEST(OpScalarValue, StoredFormTable) {
  using op_set2::ScalarValue;
  struct Case {
    ScalarValue v;
    std::uint64_t word;
    B raw;
  };
  // A temporary vector written in a table row would be gone before the loop reads it, leaving the
  // scalar with a dangling view.
  static const B kBytes{1, 2};  // op set scalars view their bytes
  static const B kThree{7, 8, 9};
  // The word is the raw length times 16 plus a type code: "abc" is 3 * 16 + 6 = 0x36. Null and the
  // booleans live in the code alone, with no raw bytes. Integers are LEB128, and signed ones use
  // bit 6 of the last byte as the sign, so -64 fits in one byte (0x40) but 64 needs a second
  // (0xC0, 0x00).
  const std::vector<Case> cases = {
      {ScalarValue(), 0x00, {}},
      {ScalarValue::boolean(false), 0x01, {}},
      {ScalarValue::boolean(true), 0x02, {}},
      {ScalarValue::uint(0), 0x13, {0x00}},
      {ScalarValue::uint(127), 0x13, {0x7F}},
      {ScalarValue::uint(128), 0x23, {0x80, 0x01}},
      {ScalarValue::uint(300), 0x23, {0xAC, 0x02}},
      {ScalarValue::int_(0), 0x14, {0x00}},
      {ScalarValue::int_(-64), 0x14, {0x40}},
      {ScalarValue::int_(-65), 0x24, {0xBF, 0x7F}},
      {ScalarValue::str(""), 0x06, {}},
      {ScalarValue::int_(-1), 0x14, {0x7F}},
      {ScalarValue::int_(64), 0x24, {0xC0, 0x00}},
      {ScalarValue::f64(1.0), 0x85, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {ScalarValue::str("abc"), 0x36, {0x61, 0x62, 0x63}},
      {ScalarValue::bytes(kBytes), 0x27, {1, 2}},
      {ScalarValue::bytes(kThree), 0x37, {7, 8, 9}},
      {ScalarValue::counter(1), 0x18, {0x01}},
      {ScalarValue::timestamp(1), 0x19, {0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.meta().word, c.word) << c.v.to_string();
    B raw;
    c.v.encode_raw(raw);
    EXPECT_EQ(raw, c.raw) << c.v.to_string();
    // The decoded scalar may view raw, so raw has to live until the comparison is done.
    auto back = ScalarValue::decode(c.v.meta(), raw);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.v);
  }
  const B three{7, 8, 9};
  // 0x3C is length 3 with type code 12, which has no kind of its own; decoding keeps the code
  // instead of failing.
  auto unknown = ScalarValue::decode(strata::ValueMeta{0x3C}, three);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->kind(), ScalarKind::Unknown);
  EXPECT_EQ(unknown->type_code(), 12);
}

TEST(OpScalarValue, DecodeErrors) {
  using op_set2::ScalarValue;
  struct Case {
    std::uint64_t word;
    B raw;
    std::string error;
  };
  // In the first row the integer ends at 0x01 and a byte is left over; in the second, zero is
  // padded to two bytes. The third sets the continuation bit with nothing following. The fourth
  // holds a complete integer but promises two bytes, so the length is checked too.
  const std::vector<Case> cases = {
      {0x24, {0x01, 0x00}, "extra bytes"},
      {0x24, {0x80, 0x00}, "leb128 was improperly encoded"},
      {0x14, {0x80}, "not enough data"},
      {0x24, {0x01}, "trying to read past end"},
      {0x45, {0, 0, 0, 0}, "float should have length 8, had 4"},
      {0x26, {0xC3, 0x28}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {0x16, {0xC3}, "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto r = ScalarValue::decode(strata::ValueMeta{c.word}, c.raw);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The op columns' reader takes an integer's LEB128 and ignores bytes after it; everything
// else fails as the value column would, with the reader's own four errors.
TEST(OpScalarValue, FromRawAcceptsBytesAfterAnIntegerAndNamesItsErrors) {
  using op_set2::ReadScalarError;
  // 0x05 has its high bit clear, so the integer ends there and 0xFF is never read.
  const auto ok = op_set2::ScalarValue::from_raw(strata::ValueMeta{0x23}, {0x05, 0xFF});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->as_uint(), 5u);
  const auto counter = op_set2::ScalarValue::from_raw(strata::ValueMeta{0x38}, {0x7F, 0x01, 0x02});
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->as_int(), -1);
  struct Case {
    std::uint64_t word;
    std::vector<std::uint8_t> raw;
    ReadScalarError error;
    const char* message;
    const char* debug;
  };
  // Unsigned and signed failures share one message, so only the enum value and its debug name tell
  // them apart. Padding inside the integer (0x80, 0x00) is still refused, and a zero-length
  // timestamp fails for want of a first byte.
  const std::vector<Case> cases = {
      {0x13, {0x80}, ReadScalarError::Uleb, "invalid leb128", "Uleb"},
      {0x24, {0x80, 0x00}, ReadScalarError::Leb, "invalid leb128", "Leb"},
      {0x09, {}, ReadScalarError::Leb, "invalid leb128", "Leb"},
      {0x45, {0, 0, 0, 0}, ReadScalarError::Float, "invalid float", "Float"},
      {0x26, {0xC3, 0x28}, ReadScalarError::Str, "invalid string", "Str"},
  };
  for (const auto& c : cases) {
    auto r = op_set2::ScalarValue::from_raw(strata::ValueMeta{c.word}, c.raw);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(op_set2::message(r.error()), c.message);
    EXPECT_EQ(op_set2::debug(r.error()), c.debug);
  }
}

TEST(OpScalarValue, CrossFormEquality) {
  using Op = op_set2::ScalarValue;
  // The stored counter is one number, compared with the public counter's second member, 5.
  EXPECT_TRUE(Op::counter(5) == ScalarValue::counter(Counter{1, 5}));
  EXPECT_FALSE(Op::f64(std::nan("")) == ScalarValue::f64(std::nan("")));
  // The public scalar is a temporary that dies with this statement, so the result must hold its
  // own characters, and so must the copy.
  const auto owned = Op::from_public(ScalarValue("héllo"));
  const auto copy = owned;
  EXPECT_EQ(copy.as_str(), "héllo");
  EXPECT_EQ(copy.to_public(), ScalarValue("héllo"));
  // Going back to the public form, the single stored number becomes the counter's start.
  EXPECT_EQ(Op::counter(7).to_public().as_counter().start, 7);
}

}  // namespace
}  // namespace plait
