#pragma once
// The op set's scalar: the ten cases of the public ScalarValue in the same order, but text,
// bytes and unknown payloads may be views of column storage (valid while the op set is
// unchanged) and a counter is one number. Also the stored form of a scalar: the ValueMeta word
// (type code in the low 4 bits, byte length above) and the raw bytes.

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plait/engine/obj_type.h"
#include "plait/engine/op_set2/read_scalar_error.h"
#include "plait/engine/scalar_value.h"
#include "strata/expected.h"
#include "strata/value_meta.h"

namespace plait::op_set2 {

using strata::ValueMeta;

// Type codes of a ValueMeta word.
enum class ValueCode : std::uint8_t {
  Null = 0, False = 1, True = 2, Uint = 3, Int = 4, F64 = 5, Str = 6, Bytes = 7, Counter = 8,
  Timestamp = 9,  // 10 to 15: unknown
};

class ScalarValue {
 public:
  ScalarValue() = default;  // Null
  static ScalarValue str(std::string_view s) { return view(ScalarKind::Str, as_bytes(s)); }
  // A string owning a share of buf: its len bytes from off (the characters of one text each
  // view their piece of it).
  static ScalarValue str_in(const std::shared_ptr<const std::vector<std::uint8_t>>& buf, std::size_t off,
                            std::size_t len) {
    ScalarValue v = view(ScalarKind::Str, std::span<const std::uint8_t>(*buf).subspan(off, len));
    v.owned_ = buf;
    return v;
  }
  static ScalarValue bytes(std::span<const std::uint8_t> b) { return view(ScalarKind::Bytes, b); }
  static ScalarValue unknown(std::uint8_t code, std::span<const std::uint8_t> b) {
    auto v = view(ScalarKind::Unknown, b);
    v.type_code_ = code;
    return v;
  }
  static ScalarValue int_(std::int64_t n) { return num(ScalarKind::Int, n); }
  static ScalarValue uint(std::uint64_t n);
  static ScalarValue f64(double d);
  static ScalarValue counter(std::int64_t n) { return num(ScalarKind::Counter, n); }
  static ScalarValue timestamp(std::int64_t n) { return num(ScalarKind::Timestamp, n); }
  static ScalarValue boolean(bool b) { return num(ScalarKind::Boolean, b ? 1 : 0); }

  // An owning copy of a public scalar (a counter keeps its current value).
  static ScalarValue from_public(const plait::ScalarValue& v);
  // The public scalar, owning copies; a counter n becomes start = current = n.
  plait::ScalarValue to_public() const;

  // Decodes a stored value: codes 0-2 need no bytes, 3/4/8/9 minimal LEB128 using the bytes
  // exactly, 5 eight bytes, 6 UTF-8. The result views raw. Fails with the value column's texts.
  static strata::expected<ScalarValue, std::string> decode(ValueMeta meta,
                                                           std::span<const std::uint8_t> raw);
  // A stored op's value as the op columns hold it: like decode, but an integer may be followed
  // by bytes that are not part of it (they are ignored); the result owns its bytes.
  static strata::expected<ScalarValue, ReadScalarError> from_raw(ValueMeta meta,
                                                                 std::vector<std::uint8_t> raw);
  // The same, the result viewing raw rather than owning it.
  static strata::expected<ScalarValue, ReadScalarError> from_raw_view(ValueMeta meta,
                                                                      std::span<const std::uint8_t> raw);
  // decode over bytes the value then owns.
  static strata::expected<ScalarValue, std::string> decode_owned(ValueMeta meta,
                                                                 std::vector<std::uint8_t> raw);
  // The word and raw bytes of this value; a counter stores its number.
  ValueMeta meta() const;
  void encode_raw(std::vector<std::uint8_t>& out) const;

  ScalarKind kind() const { return kind_; }
  bool is(ScalarKind k) const { return kind_ == k; }
  bool is_null() const { return kind_ == ScalarKind::Null; }
  std::string_view as_str() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::span<const std::uint8_t> as_bytes() const { return bytes_; }
  std::uint8_t type_code() const { return type_code_; }
  std::int64_t as_int() const { return kind_ == ScalarKind::F64 ? 0 : i_; }  // Int, Counter, Timestamp
  std::uint64_t as_uint() const { return static_cast<std::uint64_t>(as_int()); }
  double as_f64() const { return kind_ == ScalarKind::F64 ? std::bit_cast<double>(i_) : 0.0; }
  bool as_bool() const { return as_int() != 0; }

  // The same Display as the public scalar.
  std::string to_string() const { return to_public().to_string(); }

  // Same case and payload; F64 numerically.
  friend bool operator==(const ScalarValue& a, const ScalarValue& b);
  friend bool operator==(const ScalarValue& a, const plait::ScalarValue& b);

 private:
  static std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
  static ScalarValue view(ScalarKind k, std::span<const std::uint8_t> b) {
    ScalarValue v;
    v.kind_ = k;
    v.bytes_ = b;
    return v;
  }
  static ScalarValue num(ScalarKind k, std::int64_t n) {
    ScalarValue v;
    v.kind_ = k;
    v.i_ = n;
    return v;
  }

  // Kept small: a transaction holds one per op it made.
  ScalarKind kind_ = ScalarKind::Null;
  std::uint8_t type_code_ = 0;
  std::int64_t i_ = 0;  // the number of every numeric kind; an F64's bits
  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const std::vector<std::uint8_t>> owned_;  // set when bytes_ is owned
};

// The op set's value: an object kind or a scalar.
class ValueRef {
 public:
  ValueRef(ObjType t) : v_(t) {}
  ValueRef(ScalarValue s) : v_(std::move(s)) {}
  bool is_object() const { return v_.index() == 0; }
  ObjType obj_type() const { return std::get<0>(v_); }
  const ScalarValue& scalar() const { return std::get<1>(v_); }
  friend bool operator==(const ValueRef&, const ValueRef&) = default;

 private:
  std::variant<ObjType, ScalarValue> v_;
};

}  // namespace plait::op_set2
