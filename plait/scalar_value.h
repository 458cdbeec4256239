#pragma once
// ScalarValue: what a map key or list element holds when it holds no object, and the value of a
// text mark. Cases never equal one another: Int 1, Uint 1 and Counter 1 are three scalars.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "plait/date.h"

namespace inkslate::plait {

class ScalarValue {
 public:
  // Case numbers, which also start the hash input.
  enum class Kind : std::uint8_t {
    Bytes, String, Uint, Int, F64, Counter, Timestamp, Boolean, Unknown, Null
  };

  struct UnknownValue {
    std::uint8_t typeCode = 0;
    std::vector<std::uint8_t> data;
    friend bool operator==(const UnknownValue&, const UnknownValue&) = default;
  };

  ScalarValue() = default;  // Null

  static ScalarValue Bytes(std::vector<std::uint8_t> b) { return {Kind::Bytes, std::move(b)}; }
  static ScalarValue String(std::string s) { return {Kind::String, std::move(s)}; }
  static ScalarValue Uint(std::uint64_t n) { return {Kind::Uint, n}; }
  static ScalarValue Int(std::int64_t n) { return {Kind::Int, n}; }
  static ScalarValue F64(double d) { return {Kind::F64, d}; }
  static ScalarValue Counter(std::int64_t n) { return {Kind::Counter, n}; }
  static ScalarValue Timestamp(Date d) { return {Kind::Timestamp, d}; }
  static ScalarValue Boolean(bool b) { return {Kind::Boolean, b}; }
  static ScalarValue Unknown(std::uint8_t typeCode, std::vector<std::uint8_t> data) {
    return {Kind::Unknown, UnknownValue{typeCode, std::move(data)}};
  }
  static ScalarValue Null() { return {}; }

  Kind kind() const { return kind_; }

  // Payload of the case named; asking another case is a broken invariant.
  const std::vector<std::uint8_t>& bytes() const;
  const std::string& string() const;
  std::uint64_t uint() const;
  std::int64_t int_() const;  // Int
  double f64() const;
  std::int64_t counter() const;
  Date timestamp() const;
  bool boolean() const;
  const UnknownValue& unknown() const;

  // "Data(000aff)", "String(x)", "UInt(1)", "Int(-1)", "Double(1.2)" (two significant digits in
  // the current locale), "Counter(1)", "Timestamp(1970-01-01 00:00:01 +0000)", "Boolean(true)",
  // "Unknown(type: 17, data: 0102)", "Null()". Bytes from 17 on show only their first 15.
  std::string description() const;

  // Same case, equal payloads: F64 by IEEE equality, String by canonical equivalence.
  friend bool operator==(const ScalarValue& a, const ScalarValue& b);

 private:
  using Payload = std::variant<std::monostate, std::vector<std::uint8_t>, std::string,
                               std::uint64_t, std::int64_t, double, Date, bool, UnknownValue>;
  template <class P>
  ScalarValue(Kind k, P p) : kind_(k), v_(std::move(p)) {}

  Kind kind_ = Kind::Null;
  Payload v_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::ScalarValue> {
  std::size_t operator()(const inkslate::plait::ScalarValue& v) const;
};
