#pragma once
// ScalarValue: the scalar a property holds when it holds no object, as the engine hands it to
// its callers (owning its bytes and text). The case order is the kind index.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "strata/expected.h"

namespace plait {

// A counter: increments change current; equality looks at current alone.
struct Counter {
  std::int64_t start = 0;
  std::int64_t current = 0;
  static Counter of(std::int64_t n) { return {n, n}; }
  friend bool operator==(const Counter& a, const Counter& b) { return a.current == b.current; }
};

// A value whose type code the engine does not know, kept as its raw bytes.
struct UnknownValue {
  std::uint8_t type_code = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const UnknownValue&, const UnknownValue&) = default;
};

enum class ScalarKind : std::uint8_t {
  Bytes, Str, Int, Uint, F64, Counter, Timestamp, Boolean, Unknown, Null
};

// What as_datatype converts to.
enum class DataType : std::uint8_t { Counter, Timestamp, Bytes, Uint, Int, F64, Unchanged };

class ScalarValue;

// A conversion as_datatype refused; its message names expected first, then unexpected.
struct InvalidScalarValue;

class ScalarValue {
 public:
  ScalarValue() : kind_(ScalarKind::Null) {}
  ScalarValue(const char* s) : kind_(ScalarKind::Str), v_(std::string(s)) {}
  ScalarValue(std::string s) : kind_(ScalarKind::Str), v_(std::move(s)) {}

  static ScalarValue bytes(std::vector<std::uint8_t> b) { return {ScalarKind::Bytes, std::move(b)}; }
  static ScalarValue str(std::string s) { return {ScalarKind::Str, std::move(s)}; }
  static ScalarValue int_(std::int64_t n) { return {ScalarKind::Int, n}; }
  static ScalarValue uint(std::uint64_t n) { return {ScalarKind::Uint, n}; }
  static ScalarValue f64(double d) { return {ScalarKind::F64, d}; }
  static ScalarValue counter(Counter c) { return {ScalarKind::Counter, c}; }
  static ScalarValue counter(std::int64_t n) { return {ScalarKind::Counter, Counter::of(n)}; }
  static ScalarValue timestamp(std::int64_t n) { return {ScalarKind::Timestamp, n}; }
  static ScalarValue boolean(bool b) { return {ScalarKind::Boolean, b}; }
  static ScalarValue unknown(std::uint8_t code, std::vector<std::uint8_t> b) {
    return {ScalarKind::Unknown, UnknownValue{code, std::move(b)}};
  }
  static ScalarValue null() { return {}; }

  ScalarKind kind() const { return kind_; }
  bool is(ScalarKind k) const { return kind_ == k; }

  // Accessors for the case they name; asking the wrong case is a broken invariant.
  const std::vector<std::uint8_t>& as_bytes() const;
  const std::string& as_str() const;
  std::int64_t as_int() const;  // Int or Timestamp
  std::uint64_t as_uint() const;
  double as_f64() const;
  const Counter& as_counter() const;
  Counter& as_counter_mut();
  bool as_bool() const;
  const UnknownValue& as_unknown() const;

  // Display: "abc" quoted, numbers in decimal, "Timestamp: n", "Counter: n", F64 with 324
  // decimals, "unknown type n", "null", bytes as a quoted byte list.
  std::string to_string() const;
  // The case name with its payload.
  std::string debug() const;

  strata::expected<ScalarValue, InvalidScalarValue> as_datatype(DataType t) const;

  // Same case and equal payloads; F64 numerically (NaN never equal), Counter by current.
  friend bool operator==(const ScalarValue& a, const ScalarValue& b);

 private:
  using Payload = std::variant<std::monostate, std::vector<std::uint8_t>, std::string,
                               std::int64_t, std::uint64_t, double, Counter, bool, UnknownValue>;
  template <class P>
  ScalarValue(ScalarKind k, P p) : kind_(k), v_(std::move(p)) {}

  ScalarKind kind_;
  Payload v_;
};

struct InvalidScalarValue {
  std::string unexpected;
  std::string expected;
  ScalarValue raw_value;
  DataType datatype = DataType::Unchanged;
  std::string message() const {
    return "Invalid scalar value, expected " + expected + " but received " + unexpected;
  }
};

}  // namespace plait
