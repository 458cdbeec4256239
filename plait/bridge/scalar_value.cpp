/*
 * Maps scalars between the engine's type and the interface's by switching on the kind. Reading
 * from the engine has no failure result; writing goes through to_engine, which checks an Unknown's
 * type code and then leaves the mapping to engine_scalar. Timestamps change unit on the way, with
 * one helper for each direction.
 */
#include "plait/bridge/scalar_value.h"

#include <cmath>
#include <limits>

namespace inkslate::plait::bridge {

std::int64_t timestamp_to_engine(Date d) {
  const double ms = d.timeIntervalSince1970 * 1000.0;
  // Must come before the range tests: NaN fails both comparisons and would reach the cast, where
  // the conversion is undefined.
  if (std::isnan(ms)) return 0;
  // 2^63 is exactly representable; anything at or beyond it (or below -2^63) does not fit.
  constexpr double kTwo63 = 9223372036854775808.0;
  // The two tests differ on purpose: -2^63 itself fits and goes on to the cast, while 2^63 is one
  // past the largest value and saturates.
  if (ms >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  if (ms < -kTwo63) return std::numeric_limits<std::int64_t>::min();
  // The cast drops the fraction: 1.5 s gives 1500, and -0.0015 s, about -1.5 ms, gives -1.
  return static_cast<std::int64_t>(ms);
}

Date timestamp_from_engine(std::int64_t millis) {
  return Date{static_cast<double>(millis) / 1000.0};
}

ScalarValue from_engine(const ::plait::ScalarValue& v) {
  using K = ::plait::ScalarKind;
  switch (v.kind()) {
    case K::Bytes:
      return ScalarValue::Bytes(v.as_bytes());
    case K::Str:
      return ScalarValue::String(v.as_str());
    case K::Int:
      return ScalarValue::Int(v.as_int());
    case K::Uint:
      return ScalarValue::Uint(v.as_uint());
    case K::F64:
      return ScalarValue::F64(v.as_f64());
    case K::Counter:
      return ScalarValue::Counter(v.as_counter().current);
    case K::Timestamp:
      return ScalarValue::Timestamp(timestamp_from_engine(v.as_int()));
    case K::Boolean:
      return ScalarValue::Boolean(v.as_bool());
    case K::Unknown:
      return ScalarValue::Unknown(v.as_unknown().type_code, v.as_unknown().bytes);
    case K::Null:
      return ScalarValue::Null();
  }
  // Reached only by a kind outside the cases above. The switch has no default, so a compiler can
  // warn when an enumerator is added.
  return ScalarValue::Null();
}

namespace {

::plait::ScalarValue engine_scalar(const ScalarValue& v) {
  using K = ScalarValue::Kind;
  // Checks nothing itself: an Unknown's type code must have passed to_engine, the only caller.
  switch (v.kind()) {
    case K::Bytes:
      return ::plait::ScalarValue::bytes(v.bytes());
    case K::String:
      return ::plait::ScalarValue::str(v.string());
    case K::Uint:
      return ::plait::ScalarValue::uint(v.uint());
    case K::Int:
      return ::plait::ScalarValue::int_(v.int_());
    case K::F64:
      return ::plait::ScalarValue::f64(v.f64());
    case K::Counter:
      return ::plait::ScalarValue::counter(v.counter());
    case K::Timestamp:
      return ::plait::ScalarValue::timestamp(timestamp_to_engine(v.timestamp()));
    case K::Boolean:
      return ::plait::ScalarValue::boolean(v.boolean());
    case K::Unknown:
      return ::plait::ScalarValue::unknown(v.unknown().typeCode, v.unknown().data);
    case K::Null:
      break;
  }
  return ::plait::ScalarValue::null();
}

}  // namespace

strata::expected<::plait::ScalarValue, DocError> to_engine(const ScalarValue& v) {
  if (v.kind() == ScalarValue::Kind::Unknown) {
    const auto code = v.unknown().typeCode;
    // Both ends are accepted: 10 and 15 pass, 9 and 16 are refused.
    if (code < 10 || code > 15) {
      return strata::unexpected(DocError::internal(
          "unknown type code " + std::to_string(code) + " cannot be stored, only 10 to 15"));
    }
  }
  return engine_scalar(v);
}

}  // namespace inkslate::plait::bridge
