#pragma once
// The values that code as one scalar of their own (Boolean, text, the floats and every integer
// width), the scalar each becomes and its kind, and the number conversions of decoding.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "plait/scalar_value.h"
#include "plait/type_of_plait_value.h"
#include "plait/word_int.h"
#include "plait/word_uint.h"

namespace inkslate::plait {

template <class T>
concept CodingSignedInt = std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, Int>;
template <class T>
concept CodingUnsignedInt = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, UInt>;
template <class T>
concept CodingInteger = CodingSignedInt<T> || CodingUnsignedInt<T>;
template <class T>
concept CodingFloat = std::is_same_v<T, double> || std::is_same_v<T, float>;
// The members every container writes and reads as a scalar directly.
template <class T>
concept CodingScalar =
    std::is_same_v<T, bool> || std::is_same_v<T, std::string> || CodingFloat<T> || CodingInteger<T>;

// The 64-bit form of an integer of any width.
template <CodingSignedInt T>
std::int64_t widened(T v) {
  return static_cast<std::int64_t>(v);
}
template <CodingUnsignedInt T>
std::uint64_t widened(T v) {
  return static_cast<std::uint64_t>(v);
}

template <CodingScalar T>
ScalarValue toScalar(const T& v) {
  if constexpr (std::is_same_v<T, bool>)
    return ScalarValue::Boolean(v);
  else if constexpr (std::is_same_v<T, std::string>)
    return ScalarValue::String(v);
  else if constexpr (CodingFloat<T>)
    return ScalarValue::F64(static_cast<double>(v));
  else if constexpr (CodingSignedInt<T>)
    return ScalarValue::Int(widened(v));
  else
    return ScalarValue::Uint(widened(v));
}

template <CodingScalar T>
TypeOfPlaitValue scalarKind() {
  using K = TypeOfPlaitValue::Kind;
  if constexpr (std::is_same_v<T, bool>)
    return {K::bool_};
  else if constexpr (std::is_same_v<T, std::string>)
    return {K::string};
  else if constexpr (CodingFloat<T>)
    return {K::double_};
  else if constexpr (CodingSignedInt<T>)
    return {K::int_};
  else
    return {K::uint};
}

// "nan", "inf", "-inf": how a refused float shows in messages.
std::string nonFiniteText(double v);

// The shortest decimal text that reads back as the same 64-bit float.
std::string shortestText(double v);

// The whole text read as a float of type T, locale-independent; absent when any of it is left,
// it starts with white space, or the number lies outside T's range.
template <CodingFloat T>
std::optional<T> parseFloat(const std::string& text) {
  T out{};
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no "+" and no leading space, as the parse we need.
  const auto r = std::from_chars(first, last, out);
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return out;
}

// A stored integer as the integer type T: absent when it lies outside T's range.
template <CodingInteger T>
std::optional<T> fromStored(std::int64_t v) {
  using W = std::conditional_t<std::is_same_v<T, Int>, std::int64_t,
                               std::conditional_t<std::is_same_v<T, UInt>, std::uint64_t, T>>;
  if (!std::in_range<W>(v)) return std::nullopt;
  return static_cast<T>(static_cast<W>(v));
}
template <CodingInteger T>
std::optional<T> fromStored(std::uint64_t v) {
  using W = std::conditional_t<std::is_same_v<T, Int>, std::int64_t,
                               std::conditional_t<std::is_same_v<T, UInt>, std::uint64_t, T>>;
  if (!std::in_range<W>(v)) return std::nullopt;
  return static_cast<T>(static_cast<W>(v));
}

// A 64-bit float narrowed to T by rounding to nearest; a value that rounds beyond float's range
// becomes an infinity (done here, as the plain conversion leaves it undefined).
template <CodingFloat T>
T narrowed(double v) {
  if constexpr (std::is_same_v<T, float>) {
    // The largest float plus half its last step: from here on the nearest float is infinite.
    constexpr double kOverflow = 0x1.ffffffp127;
    if (std::isfinite(v) && std::fabs(v) >= kOverflow) {
      return v > 0 ? std::numeric_limits<float>::infinity()
                   : -std::numeric_limits<float>::infinity();
    }
  }
  return static_cast<T>(v);
}

}  // namespace inkslate::plait
