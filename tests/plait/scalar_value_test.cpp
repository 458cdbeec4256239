// Scalars: descriptions, equality and hashing, conversions to platform values, and the crossing
// to the engine's scalar with its units and limits.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "plait/bridge/scalar_value.h"
#include "plait/scalar_value.h"
#include "plait/scalar_value_representable.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;
using S = ScalarValue;

// A count of zero or less gives the empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs the body with ICU's default locale set to name, then restores it.
template <class F>
void inLocale(const char* name, F body) {
  // A copy, since getDefault hands out a reference to ICU's own default, which the next call
  // replaces.
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  // The default is process-wide, so it governs all default-locale formatting until it is put back.
  icu::Locale::setDefault(icu::Locale(name), status);
  body();
  // Without this, later tests would format numbers by the rules of the last locale set here.
  icu::Locale::setDefault(saved, status);
}

TEST(ScalarValue, Descriptions) {
  // Parentheses matter: they mean a count and a fill byte, while braces would make a list of two
  // bytes. The lengths straddle the limit for Bytes: 16 bytes print in full, as 32 digits, but of
  // 17 just the first 15 are shown. Unknown data is not cut there, as its 20 bytes give all 40
  // digits. The time -0.5 shows as 23:59:59, rounded down to the earlier second rather than
  // towards zero.
  B sixteen(16, 0xAB), seventeen(17, 0xCD);
  const struct {
    ScalarValue value;
    std::string text;
  } cases[] = {
      {S::Bytes({0x00, 0x0A, 0xFF}), "Data(000aff)"},
      {S::Bytes(sixteen), "Data(" + repeat("ab", 16) + ")"},
      {S::Bytes(seventeen), "Data(" + repeat("cd", 15) + ")"},
      {S::String("hi"), "String(hi)"},
      {S::Uint(18446744073709551615u), "UInt(18446744073709551615)"},
      {S::Int(-5), "Int(-5)"},
      {S::Counter(5), "Counter(5)"},
      {S::Timestamp(Date{1714564800}), "Timestamp(2024-05-01 12:00:00 +0000)"},
      {S::Timestamp(Date{-0.5}), "Timestamp(1969-12-31 23:59:59 +0000)"},
      {S::Boolean(true), "Boolean(true)"},
      {S::Boolean(false), "Boolean(false)"},
      {S::Unknown(17, {0x01, 0x02}), "Unknown(type: 17, data: 0102)"},
      {S::Unknown(12, B(20, 0xEE)), "Unknown(type: 12, data: " + std::string(40, 'e') + ")"},
      {S::Null(), "Null()"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.description(), c.text);
}

TEST(ScalarValue, DoublesShowTwoSignificantDigitsInTheCurrentLocale) {
  inLocale("en_US", [] {
    // Two significant digits turn 1234.5 into 1,200 with the locale's grouping, while 0.1 and -2.0
    // are padded with a zero to reach two.
    EXPECT_EQ(S::F64(1234.5).description(), "Double(1,200)");
    EXPECT_EQ(S::F64(0.1).description(), "Double(0.10)");
    EXPECT_EQ(S::F64(-2.0).description(), "Double(-2.0)");
  });
  // 1.234 becomes 1.2, written with the German decimal comma.
  inLocale("de_DE", [] { EXPECT_EQ(S::F64(1.234).description(), "Double(1,2)"); });
}

TEST(ScalarValue, EqualityAndHashing) {
  // Cases never equal one another.
  EXPECT_NE(S::Int(1), S::Uint(1));
  EXPECT_NE(S::Int(1), S::Counter(1));
  EXPECT_NE(S::Uint(1), S::Counter(1));
  // Neither holds content, yet a null is not an empty byte string.
  EXPECT_NE(S::Null(), S::Bytes({}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN keeps its floating-point rule of being unequal to itself, so a set could not find such a
  // value again.
  EXPECT_NE(S::F64(nan), S::F64(nan));
  EXPECT_EQ(S::F64(0.0), S::F64(-0.0));
  // The two zeros are equal but differ in their sign bit, so hashing the raw bits would break the
  // rule that equal values hash alike.
  EXPECT_EQ(std::hash<S>{}(S::F64(0.0)), std::hash<S>{}(S::F64(-0.0)));
  EXPECT_EQ(S::String("caf\u00e9"), S::String("cafe\u0301"));
  // Equal by canonical equivalence, so the hash cannot be taken from the raw bytes, which differ
  // between the spellings.
  EXPECT_EQ(std::hash<S>{}(S::String("caf\u00e9")), std::hash<S>{}(S::String("cafe\u0301")));
  EXPECT_EQ(S::Unknown(12, {1}), S::Unknown(12, {1}));
  // The type code counts as well as the data.
  EXPECT_NE(S::Unknown(12, {1}), S::Unknown(13, {1}));
  EXPECT_EQ(S::Timestamp(Date{1.5}), S::Timestamp(Date{1.5}));

  // Eight entries leave five: Int(1), Uint(1), the string, one null and one timestamp.
  std::unordered_set<S> set{S::Int(1), S::Int(1), S::Uint(1), S::String("x"), S::Null(),
                            S::Null(), S::Timestamp(Date{2}), S::Timestamp(Date{2})};
  EXPECT_EQ(set.size(), 5u);
}

TEST(ScalarValueRepresentable, ReadsOnlyItsOwnCase) {
  // A counter also holds a whole number, but the case decides, not whether the number would fit.
  auto i = fromScalarValue<Int>(S::Counter(5));
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().errorDescription(),
            "Failed to read the scalar value Counter(5) as a signed integer.");
  // 5 would fit in eight bits, but an unsigned type reads from Uint and not from Int.
  EXPECT_EQ(fromScalarValue<std::uint8_t>(S::Int(5)).error().errorDescription(),
            "Failed to read the scalar value Int(5) as a signed integer.");
  EXPECT_EQ(fromScalarValue<UInt>(S::Int(5)).error().errorDescription(),
            "Failed to read the scalar value Int(5) as an unsigned integer.");
  EXPECT_EQ(fromScalarValue<bool>(S::Null()).error().errorDescription(),
            "Failed to read the scalar value Null() as a Boolean.");
  EXPECT_EQ(fromScalarValue<std::string>(S::Int(1)).error().errorDescription(),
            "Failed to read the scalar value Int(1) as a String.");
  EXPECT_EQ(fromScalarValue<B>(S::String("x")).error().errorDescription(),
            "Failed to read the scalar value String(x) as a bytes.");
  EXPECT_EQ(fromScalarValue<double>(S::Int(1)).error().errorDescription(),
            "Failed to read the scalar value Int(1) as a 64-bit floating-point value.");
  EXPECT_EQ(fromScalarValue<Date>(S::Int(1)).error().errorDescription(),
            "Failed to read the scalar value Int(1) as a timestamp value.");
  // The same strictness at full width: 1 fits each of these targets, and still no read crosses
  // from one case to another.
  EXPECT_FALSE(fromScalarValue<std::int64_t>(S::Uint(1)));
  EXPECT_FALSE(fromScalarValue<std::uint64_t>(S::Int(1)));
  EXPECT_FALSE(fromScalarValue<float>(S::Int(1)));

  // Asking for a ScalarValue gives the value back as it is, here a counter that the Int read above
  // refused.
  EXPECT_EQ(fromScalarValue<ScalarValue>(S::Counter(3)).value(), S::Counter(3));
  EXPECT_EQ(fromScalarValue<bool>(S::Boolean(true)).value(), true);
  EXPECT_EQ(fromScalarValue<std::string>(S::String("x")).value(), "x");
  EXPECT_EQ(fromScalarValue<B>(S::Bytes({1})).value(), B{1});
  EXPECT_EQ(fromScalarValue<Int>(S::Int(-3)).value(), Int{-3});
  EXPECT_EQ(fromScalarValue<UInt>(S::Uint(3)).value(), UInt{3});
  EXPECT_EQ(fromScalarValue<Date>(S::Timestamp(Date{2.5})).value(), Date{2.5});
}

TEST(ScalarValueRepresentable, FixedWidthIntegersReadOnlyTheirRange) {
  // The pairs probe the edges: -128 is the lowest int8 value and 128 is one past the highest, just
  // as -32769 is one below the int16 range.
  EXPECT_EQ(fromScalarValue<std::int8_t>(S::Int(-128)).value(), -128);
  EXPECT_FALSE(fromScalarValue<std::int8_t>(S::Int(128)));
  EXPECT_FALSE(fromScalarValue<std::int16_t>(S::Int(-32769)));
  EXPECT_EQ(fromScalarValue<std::int32_t>(S::Int(2147483647)).value(), 2147483647);
  EXPECT_FALSE(fromScalarValue<std::int32_t>(S::Int(2147483648)));
  EXPECT_EQ(fromScalarValue<std::int64_t>(S::Int(INT64_MIN)).value(), INT64_MIN);
  EXPECT_EQ(fromScalarValue<std::uint8_t>(S::Uint(255)).value(), 255);
  // One past the largest uint8 value. A plain cast would wrap 256 to 0, so the read has to check
  // the range and fail instead. 65536 and 4294967296 below would wrap to 0 in the same way.
  auto wide = fromScalarValue<std::uint8_t>(S::Uint(256));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().errorDescription(),
            "Failed to read the scalar value UInt(256) as a signed integer.");
  EXPECT_FALSE(fromScalarValue<std::uint16_t>(S::Uint(65536)));
  EXPECT_FALSE(fromScalarValue<std::uint32_t>(S::Uint(4294967296)));
  EXPECT_EQ(fromScalarValue<std::uint64_t>(S::Uint(UINT64_MAX)).value(), UINT64_MAX);

  // Writing picks the case by signedness, not by value: signed types become Int and unsigned ones
  // Uint, even for a small number such as 7.
  EXPECT_EQ(toScalarValue(std::int8_t{-1}), S::Int(-1));
  EXPECT_EQ(toScalarValue(std::uint32_t{4000000000u}), S::Uint(4000000000u));
  EXPECT_EQ(toScalarValue(Int{-7}), S::Int(-7));
  EXPECT_EQ(toScalarValue(UInt{7}), S::Uint(7));
}

TEST(ScalarValueRepresentable, FloatsRoundToTheNearest32BitValue) {
  // The double nearest to 0.1 has no exact float, so reading rounds it to 0.1f and still succeeds.
  EXPECT_EQ(fromScalarValue<float>(S::F64(0.1)).value(), 0.1f);
  EXPECT_EQ(toScalarValue(0.1f), S::F64(static_cast<double>(0.1f)));
  // Widening is exact, so it keeps the float's rounding error: 0.1f becomes about 0.1000000015,
  // which is not the double 0.1.
  EXPECT_NE(toScalarValue(0.1f), S::F64(0.1));
  // Too large for a float, whose maximum is about 3.4e38. Unlike the integers, this is no failure:
  // the result is an infinity with the sign kept.
  EXPECT_EQ(fromScalarValue<float>(S::F64(1e300)).value(), std::numeric_limits<float>::infinity());
  EXPECT_EQ(fromScalarValue<float>(S::F64(-1e300)).value(), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(fromScalarValue<float>(S::F64(std::numeric_limits<float>::max())).value(),
            std::numeric_limits<float>::max());
  // Needs isnan, because an equality check against NaN would fail even for the right result.
  EXPECT_TRUE(std::isnan(
      fromScalarValue<float>(S::F64(std::numeric_limits<double>::quiet_NaN())).value()));
}

TEST(ScalarValueRepresentable, Urls) {
  // There are two ways to fail, told apart by kind: the scalar is no string, or the string is no
  // URL.
  auto notString = fromScalarValue<Url>(S::Int(1));
  ASSERT_FALSE(notString);
  EXPECT_EQ(notString.error().kind, URLScalarConversionError::Case::notStringScalarValue);
  EXPECT_EQ(notString.error().errorDescription(),
            "Failed to read the scalar value Int(1) as a String before converting to URL.");
  // In turn: empty, a bare space, an escape without hex digits, a scheme starting with a digit, an
  // unclosed address bracket and a second fragment mark.
  for (const char* bad : {"", "a b", "http://x/%zz", "1a:b", "http://[::1/", "a#b#c"}) {
    auto r = fromScalarValue<Url>(S::String(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, URLScalarConversionError::Case::notMatchingURLScheme);
    EXPECT_EQ(r.error().errorDescription(),
              std::string("Failed to convert the string ") + bad + " to URL.");
  }
  // A scheme is not required: relative and absolute paths pass, and so does an escaped space where
  // the bare one failed.
  for (const char* good : {"https://example.com/a?b=c#d", "mailto:a@b.c", "relative/path",
                           "/abs", "http://[::1]:8080/", "urn:isbn:0451450523", "a%20b"}) {
    auto r = fromScalarValue<Url>(S::String(good));
    ASSERT_TRUE(r) << good;
    // The URL keeps its text as given, with no normalising of escapes or slashes, so it writes
    // back as the same string.
    EXPECT_EQ(toScalarValue(*r), S::String(good));
  }
}

TEST(ScalarBridge, TimestampsAreWholeMillisecondsInTheEngine) {
  // Seconds are multiplied by 1000 and cut towards zero: 1.2345678 gives 1234.5678 and so 1234,
  // while -0.0015 gives -1.5 and so -1, where rounding down would give -2. NaN becomes 0.
  // Infinities and values out of range stop at the 64-bit limits, as 1e17 seconds would be 1e20
  // milliseconds.
  const struct {
    double seconds;
    std::int64_t millis;
  } cases[] = {
      {1.2345678, 1234},
      {-0.0005, 0},
      {-0.0015, -1},
      {0.0019999, 1},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), INT64_MAX},
      {-std::numeric_limits<double>::infinity(), INT64_MIN},
      {1e17, INT64_MAX},
      {-1e17, INT64_MIN},
      {9223372036854775.807, INT64_MAX},  // rounds to 2^63 ms: saturates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::timestamp_to_engine(Date{c.seconds}), c.millis) << c.seconds;
    // The conversion of a whole scalar must agree with the direct timestamp function above.
    auto e = bridge::to_engine(S::Timestamp(Date{c.seconds}));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->as_int(), c.millis);
  }
  EXPECT_EQ(bridge::from_engine(::plait::ScalarValue::timestamp(1234)), S::Timestamp(Date{1.234}));
}

TEST(ScalarBridge, EveryCaseCrossesByName) {
  // The values are chosen to survive the trip: the timestamp is a whole second, so no fraction is
  // cut off, and 10 and 15 are the two ends of the storable type codes.
  const ScalarValue values[] = {S::Bytes({1, 2}), S::String("s"), S::Uint(7), S::Int(-7),
                                S::F64(2.5), S::Counter(9), S::Timestamp(Date{3}),
                                S::Boolean(true), S::Unknown(10, {3}), S::Unknown(15, {}),
                                S::Null()};
  for (const ScalarValue& v : values) {
    auto e = bridge::to_engine(v);
    ASSERT_TRUE(e) << v.description();
    EXPECT_EQ(bridge::from_engine(*e), v) << v.description();
  }
  // The round trip alone would also pass if Uint and Int were swapped in both directions, so the
  // engine's kind is checked directly.
  EXPECT_EQ(bridge::to_engine(S::Uint(7))->kind(), ::plait::ScalarKind::Uint);
  EXPECT_EQ(bridge::to_engine(S::Int(7))->kind(), ::plait::ScalarKind::Int);
  // A plain counter value has no history of increments, so it fills both the start and the current
  // value.
  const auto counter = bridge::to_engine(S::Counter(9));
  EXPECT_EQ(counter->as_counter().start, 9);
  EXPECT_EQ(counter->as_counter().current, 9);
  // A counter reads back as its value after increments.
  EXPECT_EQ(bridge::from_engine(::plait::ScalarValue::counter(::plait::Counter{7, 9})),
            S::Counter(9));
}

TEST(ScalarBridge, UnknownTypeCodesTheEngineCannotStoreFailBeforeWriting) {
  // 9 and 16 lie just outside the storable range, and 0 and 255 are the ends of a byte. A
  // ScalarValue can still hold and describe code 17, as the Descriptions test shows; it is the
  // crossing that refuses it.
  for (int code : {0, 5, 9, 16, 17, 255}) {
    auto e = bridge::to_engine(S::Unknown(static_cast<std::uint8_t>(code), {1}));
    ASSERT_FALSE(e) << code;
    EXPECT_EQ(e.error().kind, bridge::DocError::Kind::Internal);
    EXPECT_EQ(e.error().message, "Internal error: unknown type code " + std::to_string(code) +
                                     " cannot be stored, only 10 to 15");
  }
}

}  // namespace
}  // namespace inkslate::plait
