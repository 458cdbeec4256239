/*
 * Gives scalars checked payload access, a readable description, equality and a hash. The kind tag
 * decides how the variant is read: accessors check it before they touch the payload, while
 * description and hash switch on it and then go through those accessors. Equality and hash have to
 * change together, since equal scalars must hash alike.
 */
#include "plait/scalar_value.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include "plait/canonical_text.h"
#include "plait/engine/hex.h"
#include "plait/hasher.h"
#include "strata/check.h"

namespace inkslate::plait {
namespace {

std::string hex(std::span<const std::uint8_t> b) { return ::plait::encode_hex(b.data(), b.size()); }

// Exactly two significant digits, grouped and spelled as the current locale does.
std::string twoSignificantDigits(double d) {
  // ICU calls do nothing once status holds a failure, so the single check after formatting covers
  // the whole chain. In an English locale 1234 gives "1,200" and 1 gives "1.0"; the fallback would
  // give "1234.000000".
  UErrorCode status = U_ZERO_ERROR;
  auto formatter = icu::number::NumberFormatter::forSkeleton(u"@@", status)
                       .locale(icu::Locale::getDefault());
  icu::UnicodeString text = formatter.formatDouble(d, status).toString(status);
  if (U_FAILURE(status)) return std::to_string(d);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

const std::vector<std::uint8_t>& ScalarValue::bytes() const {
  STRATA_CHECK(kind_ == Kind::Bytes, "scalar is not Bytes");
  return std::get<std::vector<std::uint8_t>>(v_);
}
const std::string& ScalarValue::string() const {
  STRATA_CHECK(kind_ == Kind::String, "scalar is not String");
  return std::get<std::string>(v_);
}
std::uint64_t ScalarValue::uint() const {
  STRATA_CHECK(kind_ == Kind::Uint, "scalar is not Uint");
  return std::get<std::uint64_t>(v_);
}
std::int64_t ScalarValue::int_() const {
  // Int and Counter share the int64 alternative, so std::get alone would also hand out a Counter's
  // number; only the tag tells them apart.
  STRATA_CHECK(kind_ == Kind::Int, "scalar is not Int");
  return std::get<std::int64_t>(v_);
}
double ScalarValue::f64() const {
  STRATA_CHECK(kind_ == Kind::F64, "scalar is not F64");
  return std::get<double>(v_);
}
std::int64_t ScalarValue::counter() const {
  STRATA_CHECK(kind_ == Kind::Counter, "scalar is not Counter");
  return std::get<std::int64_t>(v_);
}
Date ScalarValue::timestamp() const {
  STRATA_CHECK(kind_ == Kind::Timestamp, "scalar is not Timestamp");
  return std::get<Date>(v_);
}
bool ScalarValue::boolean() const {
  STRATA_CHECK(kind_ == Kind::Boolean, "scalar is not Boolean");
  return std::get<bool>(v_);
}
const ScalarValue::UnknownValue& ScalarValue::unknown() const {
  STRATA_CHECK(kind_ == Kind::Unknown, "scalar is not Unknown");
  return std::get<UnknownValue>(v_);
}

std::string ScalarValue::description() const {
  switch (kind_) {
    case Kind::Bytes: {
      std::span<const std::uint8_t> b = bytes();
      // Up to 16 bytes show whole; longer buffers show their first 15.
      if (b.size() > 16) b = b.first(15);
      // Each byte takes two hex digits, so 16 bytes print 32 digits but 17 bytes print only 30.
      return "Data(" + hex(b) + ")";
    }
    case Kind::String:
      return "String(" + string() + ")";
    case Kind::Uint:
      return "UInt(" + std::to_string(uint()) + ")";
    case Kind::Int:
      return "Int(" + std::to_string(int_()) + ")";
    case Kind::F64:
      return "Double(" + twoSignificantDigits(f64()) + ")";
    case Kind::Counter:
      return "Counter(" + std::to_string(counter()) + ")";
    case Kind::Timestamp:
      return "Timestamp(" + timestamp().description() + ")";
    case Kind::Boolean:
      return boolean() ? "Boolean(true)" : "Boolean(false)";
    case Kind::Unknown:
      return "Unknown(type: " + std::to_string(unknown().typeCode) + ", data: " +
             hex(unknown().data) + ")";
    case Kind::Null:
      return "Null()";
  }
  return {};
}

bool operator==(const ScalarValue& a, const ScalarValue& b) {
  // Without this test Int 1 and Counter 1 would be equal, as both keep the same number in the same
  // variant alternative.
  if (a.kind_ != b.kind_) return false;
  if (a.kind_ == ScalarValue::Kind::String) return canonicallyEqual(a.string(), b.string());
  // An F64 holding NaN is unequal even to itself; two Nulls are equal, since monostate has a
  // single value.
  return a.v_ == b.v_;
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::ScalarValue>::operator()(
    const inkslate::plait::ScalarValue& v) const {
  using Kind = inkslate::plait::ScalarValue::Kind;
  inkslate::plait::Hasher h;
  // The tag keeps cases with the same payload bits apart, and it is the whole hash input of a
  // Null.
  h.combine(static_cast<std::uint8_t>(v.kind()));
  switch (v.kind()) {
    case Kind::Bytes:
      h.combineBytes(v.bytes());
      break;
    case Kind::String:
      // Has to follow the equivalence operator== uses: a precomposed é and an e with a combining
      // accent are equal strings, so their hashes must match.
      inkslate::plait::combineCanonical(h, v.string());
      break;
    case Kind::Uint:
      h.combine(v.uint());
      break;
    case Kind::Int:
      // The cast wraps modulo 2^64: -1 goes in as 18446744073709551615, and distinct numbers stay
      // distinct.
      h.combine(static_cast<std::uint64_t>(v.int_()));
      break;
    case Kind::F64:
      h.combineDouble(v.f64());
      break;
    case Kind::Counter:
      h.combine(static_cast<std::uint64_t>(v.counter()));
      break;
    case Kind::Timestamp:
      h.combineDouble(v.timestamp().timeIntervalSince1970);
      break;
    case Kind::Boolean:
      h.combine(v.boolean() ? 1 : 0);
      break;
    case Kind::Unknown:
      h.combine(v.unknown().typeCode);
      h.combineBytes(v.unknown().data);
      break;
    case Kind::Null:
      break;
  }
  return h.finish();
}
