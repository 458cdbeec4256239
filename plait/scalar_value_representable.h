/*
 * Ties each supported C++ type to one scalar case through a trait, which the two free functions
 * look up by type. A reading tests the kind before it calls the payload accessor, because the
 * accessors treat a wrong kind as a broken invariant and not as an error to report. On a kind
 * mismatch the error takes a copy of the scalar, so it can still be described once the source is
 * gone. Writing has no error path.
 */
#pragma once
// ScalarValueRepresentable<T>: how a platform value converts to a scalar and back. Reading
// answers the value or the target's ConvertError and never throws; no reading crosses cases
// (Int does not read a Uint or a Counter, Double reads no integer, Date no number). A fixed-width
// integer reads only values inside its range; the others give the conversion error.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "plait/date.h"
#include "plait/scalar_conversion_errors.h"
#include "plait/scalar_value.h"
#include "plait/url.h"
#include "plait/word_int.h"
#include "plait/word_uint.h"
#include "strata/expected.h"

namespace inkslate::plait {

template <class T>
struct ScalarValueRepresentable;  // specialised for each convertible type below

// T appears only in the result, so callers must name it: fromScalarValue<bool>(v) gives an
// expected of bool or BooleanScalarConversionError. A type without a specialisation does not
// compile, as the primary template is only declared.
template <class T>
auto fromScalarValue(const ScalarValue& v) {
  return ScalarValueRepresentable<T>::fromScalarValue(v);
}
template <class T>
ScalarValue toScalarValue(const T& value) {
  return ScalarValueRepresentable<T>::toScalarValue(value);
}

template <>
struct ScalarValueRepresentable<ScalarValue> {
  using ConvertError = ScalarValueConversionError;
  // Cannot fail, and the error type has no constructor to fail with; the expected is there so that
  // generic callers can treat this type like the others.
  static strata::expected<ScalarValue, ConvertError> fromScalarValue(const ScalarValue& v) {
    return v;
  }
  static ScalarValue toScalarValue(const ScalarValue& v) { return v; }
};

template <>
struct ScalarValueRepresentable<bool> {
  using ConvertError = BooleanScalarConversionError;
  static strata::expected<bool, ConvertError> fromScalarValue(const ScalarValue& v) {
    // Only value is named, so kind keeps its default, which is the sole case of this error.
    if (v.kind() != ScalarValue::Kind::Boolean) return strata::unexpected(ConvertError{.value = v});
    return v.boolean();
  }
  static ScalarValue toScalarValue(bool b) { return ScalarValue::Boolean(b); }
};

template <>
struct ScalarValueRepresentable<std::string> {
  using ConvertError = StringScalarConversionError;
  static strata::expected<std::string, ConvertError> fromScalarValue(const ScalarValue& v) {
    if (v.kind() != ScalarValue::Kind::String) return strata::unexpected(ConvertError{.value = v});
    return v.string();
  }
  static ScalarValue toScalarValue(const std::string& s) { return ScalarValue::String(s); }
};

template <>
struct ScalarValueRepresentable<Url> {
  using ConvertError = URLScalarConversionError;
  static strata::expected<Url, ConvertError> fromScalarValue(const ScalarValue& v) {
    // A scalar of another kind and a String that does not parse are separate failures, so the kind
    // is settled before the text is looked at.
    if (v.kind() != ScalarValue::Kind::String) {
      return strata::unexpected(
          ConvertError{.kind = ConvertError::Case::notStringScalarValue, .value = v, .text = {}});
    }
    auto url = Url::parse(v.string());
    if (!url) {
      // The kind was right here, so the error carries the text that failed and leaves value as
      // Null.
      return strata::unexpected(
          ConvertError{.kind = ConvertError::Case::notMatchingURLScheme, .value = {}, .text = v.string()});
    }
    return *url;
  }
  // Stored as an ordinary String: nothing in the scalar marks it as a URL, and reading it as
  // std::string works too.
  static ScalarValue toScalarValue(const Url& u) { return ScalarValue::String(u.absoluteString()); }
};

// Data: a byte buffer.
template <>
struct ScalarValueRepresentable<std::vector<std::uint8_t>> {
  using ConvertError = BytesScalarConversionError;
  static strata::expected<std::vector<std::uint8_t>, ConvertError> fromScalarValue(
      const ScalarValue& v) {
    if (v.kind() != ScalarValue::Kind::Bytes) return strata::unexpected(ConvertError{.value = v});
    return v.bytes();
  }
  // The buffer is copied, so later changes to b do not reach the scalar.
  static ScalarValue toScalarValue(const std::vector<std::uint8_t>& b) {
    return ScalarValue::Bytes(b);
  }
};

template <>
struct ScalarValueRepresentable<UInt> {
  using ConvertError = UIntScalarConversionError;
  static strata::expected<UInt, ConvertError> fromScalarValue(const ScalarValue& v) {
    if (v.kind() != ScalarValue::Kind::Uint) return strata::unexpected(ConvertError{.value = v});
    return static_cast<UInt>(v.uint());
  }
  static ScalarValue toScalarValue(UInt n) {
    return ScalarValue::Uint(static_cast<std::uint64_t>(n));
  }
};

template <>
struct ScalarValueRepresentable<Int> {
  using ConvertError = IntScalarConversionError;
  static strata::expected<Int, ConvertError> fromScalarValue(const ScalarValue& v) {
    if (v.kind() != ScalarValue::Kind::Int) return strata::unexpected(ConvertError{.value = v});
    return static_cast<Int>(v.int_());
  }
  static ScalarValue toScalarValue(Int n) { return ScalarValue::Int(static_cast<std::int64_t>(n)); }
};

// Int8 to Int64 read Int, UInt8 to UInt64 read Uint; both fail with IntScalarConversionError,
// also for a value outside the target's range.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8 &&
           (std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
            std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
            std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
            std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>))
struct ScalarValueRepresentable<T> {
  using ConvertError = IntScalarConversionError;
  // The signedness of T picks the one kind accepted, then the value must fit. For std::uint8_t,
  // Uint 200 reads as 200, Uint 300 fails on range, and Int 200 fails on kind although the number
  // would fit.
  static strata::expected<T, ConvertError> fromScalarValue(const ScalarValue& v) {
    if constexpr (std::is_signed_v<T>) {
      // The range test has to come before the cast, which would otherwise wrap without notice: Int
      // 300 cast to std::int8_t gives 44.
      if (v.kind() == ScalarValue::Kind::Int && std::in_range<T>(v.int_()))
        return static_cast<T>(v.int_());
    } else {
      if (v.kind() == ScalarValue::Kind::Uint && std::in_range<T>(v.uint()))
        return static_cast<T>(v.uint());
    }
    return strata::unexpected(ConvertError{.value = v});
  }
  static ScalarValue toScalarValue(T n) {
    // Widening to 64 bits with the same signedness keeps the exact value, and it writes the kind
    // that fromScalarValue accepts for T, so every T reads back unchanged.
    if constexpr (std::is_signed_v<T>) return ScalarValue::Int(n);
    else return ScalarValue::Uint(n);
  }
};

template <>
struct ScalarValueRepresentable<double> {
  using ConvertError = FloatingPointScalarConversionError;
  static strata::expected<double, ConvertError> fromScalarValue(const ScalarValue& v) {
    if (v.kind() != ScalarValue::Kind::F64) return strata::unexpected(ConvertError{.value = v});
    return v.f64();
  }
  static ScalarValue toScalarValue(double d) { return ScalarValue::F64(d); }
};

// Float reads the nearest 32-bit value and writes its exact widening.
template <>
struct ScalarValueRepresentable<float> {
  using ConvertError = FloatingPointScalarConversionError;
  // Loss of precision or range is no error here, unlike for the fixed-width integers: F64 1e300
  // reads as infinity, and 16777217 reads as 16777216, since a float has 24 significant bits.
  static strata::expected<float, ConvertError> fromScalarValue(const ScalarValue& v) {
    if (v.kind() != ScalarValue::Kind::F64) return strata::unexpected(ConvertError{.value = v});
    const double d = v.f64();
    // From halfway past the largest float on, rounding gives infinity; casting such a value
    // is undefined, so say so here.
    if (std::fabs(d) >= 0x1.ffffffp+127)
      return std::signbit(d) ? -std::numeric_limits<float>::infinity()
                             : std::numeric_limits<float>::infinity();
    // NaN also arrives here, because its comparison with the limit above is false, and it stays
    // NaN through the cast.
    return static_cast<float>(d);
  }
  // A float read back from its widened form is the same number, but 0.1f is stored as about
  // 0.10000000149, so its scalar does not equal the F64 written from the double 0.1.
  static ScalarValue toScalarValue(float f) { return ScalarValue::F64(static_cast<double>(f)); }
};

template <>
struct ScalarValueRepresentable<Date> {
  using ConvertError = TimestampScalarConversionError;
  static strata::expected<Date, ConvertError> fromScalarValue(const ScalarValue& v) {
    if (v.kind() != ScalarValue::Kind::Timestamp) return strata::unexpected(ConvertError{.value = v});
    return v.timestamp();
  }
  static ScalarValue toScalarValue(Date d) { return ScalarValue::Timestamp(d); }
};

}  // namespace inkslate::plait
