/*
 * Gives typed access to a scalar, prints it, compares it and converts it to another data type. A
 * value is a kind tag plus a variant, and the tag decides how the variant is read: the accessors
 * check it before they touch the storage, and printing and conversion switch on it and then read
 * through those accessors. Conversion returns a new value or an error that carries the original,
 * and it uses the printed form to describe what it could not convert.
 */
#include "plait/engine/scalar_value.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "plait/engine/change_hash.h"
#include "strata/check.h"

namespace plait {

const std::vector<std::uint8_t>& ScalarValue::as_bytes() const {
  STRATA_CHECK(kind_ == ScalarKind::Bytes, "scalar is not bytes");
  return std::get<std::vector<std::uint8_t>>(v_);
}
const std::string& ScalarValue::as_str() const {
  STRATA_CHECK(kind_ == ScalarKind::Str, "scalar is not a string");
  return std::get<std::string>(v_);
}
// Int and Timestamp share the same 64-bit storage, so this serves both, and only kind_ tells them
// apart.
std::int64_t ScalarValue::as_int() const {
  STRATA_CHECK(kind_ == ScalarKind::Int || kind_ == ScalarKind::Timestamp, "scalar is not an int");
  return std::get<std::int64_t>(v_);
}
std::uint64_t ScalarValue::as_uint() const {
  STRATA_CHECK(kind_ == ScalarKind::Uint, "scalar is not a uint");
  return std::get<std::uint64_t>(v_);
}
double ScalarValue::as_f64() const {
  STRATA_CHECK(kind_ == ScalarKind::F64, "scalar is not an f64");
  return std::get<double>(v_);
}
const Counter& ScalarValue::as_counter() const {
  STRATA_CHECK(kind_ == ScalarKind::Counter, "scalar is not a counter");
  return std::get<Counter>(v_);
}
// Lets a caller change the counter in place; the kind stays Counter, so the tag and the storage
// cannot drift apart.
Counter& ScalarValue::as_counter_mut() {
  STRATA_CHECK(kind_ == ScalarKind::Counter, "scalar is not a counter");
  return std::get<Counter>(v_);
}
bool ScalarValue::as_bool() const {
  STRATA_CHECK(kind_ == ScalarKind::Boolean, "scalar is not a boolean");
  return std::get<bool>(v_);
}
const UnknownValue& ScalarValue::as_unknown() const {
  STRATA_CHECK(kind_ == ScalarKind::Unknown, "scalar is not unknown");
  return std::get<UnknownValue>(v_);
}

namespace {
std::string format_f64(double d) {
  // 324 digits after the point reach the smallest subnormal exactly.
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%.324f", d);
  return buf;
}
}  // namespace

// Text is wrapped in quotes without escaping, so a quote inside a string appears as it is. A
// counter shows its current value only, while debug shows its start as well.
std::string ScalarValue::to_string() const {
  switch (kind_) {
    case ScalarKind::Bytes:
      return "\"" + byte_list(as_bytes()) + "\"";
    case ScalarKind::Str:
      return "\"" + as_str() + "\"";
    case ScalarKind::Int:
      return std::to_string(as_int());
    case ScalarKind::Uint:
      return std::to_string(as_uint());
    case ScalarKind::F64:
      return format_f64(as_f64());
    case ScalarKind::Counter:
      return "Counter: " + std::to_string(as_counter().current);
    case ScalarKind::Timestamp:
      return "Timestamp: " + std::to_string(as_int());
    case ScalarKind::Boolean:
      return as_bool() ? "true" : "false";
    case ScalarKind::Unknown:
      return "unknown type " + std::to_string(as_unknown().type_code);
    case ScalarKind::Null:
      return "null";
  }
  // Reached only if kind_ matches none of the cases above.
  return {};
}

std::string ScalarValue::debug() const {
  switch (kind_) {
    case ScalarKind::Bytes:
      return "Bytes(" + byte_list(as_bytes()) + ")";
    case ScalarKind::Str:
      return "Str(\"" + as_str() + "\")";
    case ScalarKind::Int:
      return "Int(" + std::to_string(as_int()) + ")";
    case ScalarKind::Uint:
      return "Uint(" + std::to_string(as_uint()) + ")";
    case ScalarKind::F64: {
      char buf[64];
      // Six significant digits at most, so 0.1234567 prints as 0.123457 and two close doubles can
      // look the same here, unlike in to_string.
      std::snprintf(buf, sizeof buf, "%g", as_f64());
      return std::string("F64(") + buf + ")";
    }
    case ScalarKind::Counter:
      return "Counter(Counter { start: " + std::to_string(as_counter().start) +
             ", current: " + std::to_string(as_counter().current) + " })";
    case ScalarKind::Timestamp:
      return "Timestamp(" + std::to_string(as_int()) + ")";
    case ScalarKind::Boolean:
      return std::string("Boolean(") + (as_bool() ? "true" : "false") + ")";
    case ScalarKind::Unknown:
      return "Unknown { type_code: " + std::to_string(as_unknown().type_code) +
             ", bytes: " + byte_list(as_unknown().bytes) + " }";
    case ScalarKind::Null:
      return "Null";
  }
  return {};
}

bool operator==(const ScalarValue& a, const ScalarValue& b) {
  // The kind has to be compared first: Int 5 and Timestamp 5 hold the same stored number and would
  // otherwise count as equal.
  if (a.kind_ != b.kind_) return false;
  // Ordinary floating-point comparison: NaN differs even from itself, and 0.0 equals -0.0.
  if (a.kind_ == ScalarKind::F64) return a.as_f64() == b.as_f64();
  return a.v_ == b.v_;
}

namespace {

// Saturates and drops the fraction: 3.9 gives 3, -2.5 and NaN give 0, and anything from 2^64 up
// gives the maximum. The bounds are tested before the cast because converting an out-of-range
// double is undefined.
std::uint64_t f64_to_uint(double d) {
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// Same scheme for signed values: -3.9 gives -3, and values at or beyond either end are clamped.
// The upper bound is 2^63 because the largest int64 has no exact double.
std::int64_t f64_to_int(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

strata::expected<ScalarValue, InvalidScalarValue> ScalarValue::as_datatype(DataType t) const {
  // Takes the expected text first, though the error struct stores the unexpected text first; the
  // original value and the requested type go along with both.
  auto fail = [&](std::string expected, std::string unexpected) {
    return strata::unexpected(
        InvalidScalarValue{std::move(unexpected), std::move(expected), *this, t});
  };
  switch (t) {
    case DataType::Unchanged:
      return *this;
    case DataType::Counter:
    case DataType::Timestamp: {
      std::int64_t n;
      if (kind_ == ScalarKind::Int) {
        n = as_int();
      } else if (kind_ == ScalarKind::Uint) {
        // The range is checked before the cast, so 9223372036854775807 converts while
        // 9223372036854775808 is refused and does not turn negative.
        if (as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return fail("an integer", "an integer larger than i64::max_value");
        n = static_cast<std::int64_t>(as_uint());
      } else {
        return fail("an integer", to_string());
      }
      return t == DataType::Counter ? ScalarValue::counter(n) : ScalarValue::timestamp(n);
    }
    case DataType::Bytes:
      if (kind_ == ScalarKind::Bytes) return *this;
      return fail("a vector of bytes", to_string());
    case DataType::Uint:
      switch (kind_) {
        case ScalarKind::Int:
        case ScalarKind::Timestamp:
          // A negative integer wraps modulo 2^64, so Int -1 becomes 18446744073709551615, whereas
          // F64 -1.0 saturates to 0 below.
          return ScalarValue::uint(static_cast<std::uint64_t>(as_int()));
        case ScalarKind::Uint:
          return *this;
        case ScalarKind::F64:
          return ScalarValue::uint(f64_to_uint(as_f64()));
        case ScalarKind::Counter:
          return ScalarValue::uint(static_cast<std::uint64_t>(as_counter().current));
        default:
          return fail("a uint", to_string());
      }
    case DataType::Int:
      switch (kind_) {
        case ScalarKind::Int:
        case ScalarKind::Timestamp:
          return ScalarValue::int_(as_int());
        case ScalarKind::Uint:
          // Wraps the other way: a Uint of 18446744073709551615 becomes -1, with no range check as
          // there is for Counter and Timestamp.
          return ScalarValue::int_(static_cast<std::int64_t>(as_uint()));
        case ScalarKind::F64:
          return ScalarValue::int_(f64_to_int(as_f64()));
        case ScalarKind::Counter:
          // Only the current count survives; the counter's start is dropped.
          return ScalarValue::int_(as_counter().current);
        default:
          return fail("an int", to_string());
      }
    case DataType::F64:
      switch (kind_) {
        case ScalarKind::Int:
        case ScalarKind::Timestamp:
          // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
          return ScalarValue::f64(static_cast<double>(as_int()));
        case ScalarKind::Uint:
          return ScalarValue::f64(static_cast<double>(as_uint()));
        case ScalarKind::F64:
          return *this;
        case ScalarKind::Counter:
          return ScalarValue::f64(static_cast<double>(as_counter().current));
        default:
          return fail("an f64", to_string());
      }
  }
  return *this;
}

}  // namespace plait
