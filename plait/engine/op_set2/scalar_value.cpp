/*
 * Converts scalars between the op set's compact value, the public scalar and the stored pair of
 * meta word and raw bytes. Stored bytes are checked strictly, for the most part in decode, and the
 * result is a view of them; from_raw and decode_owned then attach the buffer so the value can
 * outlive its source. Writing takes meta and encode_raw together, and their byte counts have to
 * agree, because decode refuses a payload whose length differs from the word's. Numbers live in
 * i_, payloads in bytes_.
 */
#include "plait/engine/op_set2/scalar_value.h"

#include <bit>
#include <cstring>

#include "strata/leb128_error.h"
#include "strata/pack.h"

namespace plait::op_set2 {

ScalarValue ScalarValue::uint(std::uint64_t n) {
  // The cast keeps all 64 bits: 2^64 - 1 is held as -1 in i_, and as_uint casts it back unchanged.
  return num(ScalarKind::Uint, static_cast<std::int64_t>(n));
}

ScalarValue ScalarValue::f64(double d) {
  ScalarValue v;
  v.kind_ = ScalarKind::F64;
  v.i_ = std::bit_cast<std::int64_t>(d);
  return v;
}

ScalarValue ScalarValue::from_public(const plait::ScalarValue& p) {
  auto owned = [](ScalarKind k, std::vector<std::uint8_t> b) {
    auto buf = std::make_shared<const std::vector<std::uint8_t>>(std::move(b));
    // The view is taken of the vector inside the shared buffer, since b has been moved from.
    // Moving buf into owned_ hands over only the pointer; the vector stays put, so the span
    // remains valid, also in copies of v, which share it.
    ScalarValue v = view(k, *buf);
    v.owned_ = std::move(buf);
    return v;
  };
  switch (p.kind()) {
    case ScalarKind::Bytes:
      return owned(ScalarKind::Bytes, p.as_bytes());
    case ScalarKind::Str:
      return owned(ScalarKind::Str,
                   std::vector<std::uint8_t>(p.as_str().begin(), p.as_str().end()));
    case ScalarKind::Unknown: {
      auto v = owned(ScalarKind::Unknown, p.as_unknown().bytes);
      // Without this the code would stay 0, and meta would store the value as a null.
      v.type_code_ = p.as_unknown().type_code;
      return v;
    }
    case ScalarKind::Int:
      return int_(p.as_int());
    case ScalarKind::Uint:
      return uint(p.as_uint());
    case ScalarKind::F64:
      return f64(p.as_f64());
    case ScalarKind::Counter:
      return counter(p.as_counter().current);
    case ScalarKind::Timestamp:
      return timestamp(p.as_int());
    case ScalarKind::Boolean:
      return boolean(p.as_bool());
    case ScalarKind::Null:
      return {};
  }
  return {};
}

plait::ScalarValue ScalarValue::to_public() const {
  switch (kind_) {
    case ScalarKind::Bytes:
      return plait::ScalarValue::bytes({bytes_.begin(), bytes_.end()});
    case ScalarKind::Str:
      return plait::ScalarValue::str(std::string(as_str()));
    case ScalarKind::Unknown:
      return plait::ScalarValue::unknown(type_code_, {bytes_.begin(), bytes_.end()});
    case ScalarKind::Int:
      return plait::ScalarValue::int_(i_);
    case ScalarKind::Uint:
      return plait::ScalarValue::uint(as_uint());
    case ScalarKind::F64:
      return plait::ScalarValue::f64(as_f64());
    case ScalarKind::Counter:
      return plait::ScalarValue::counter(i_);
    case ScalarKind::Timestamp:
      return plait::ScalarValue::timestamp(i_);
    case ScalarKind::Boolean:
      return plait::ScalarValue::boolean(as_bool());
    case ScalarKind::Null:
      return plait::ScalarValue::null();
  }
  return {};
}

namespace {

// Strict LEB128 over exactly the given bytes.
strata::expected<std::uint64_t, std::string> exact_uleb(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (;; ++i) {
    if (i >= b.size()) return strata::unexpected(std::string("not enough data"));
    // The tenth byte lands at bit 63, so only its lowest bit fits. The test also refuses a
    // continuation bit there, which bounds the loop and keeps the shift below 64. As an example,
    // AC 02 reads as 0x2C + (2 << 7) = 300.
    if (i == 9 && b[i] > 1)
      return strata::unexpected(std::string(strata::display(strata::Leb128Error::Leb128TooLarge)));
    v |= static_cast<std::uint64_t>(b[i] & 0x7F) << (7 * i);
    if (!(b[i] & 0x80)) break;
  }
  // A zero last byte after others adds nothing: 80 00 is just 0 in two bytes. Refusing it leaves
  // one accepted encoding per number.
  if (i > 0 && b[i] == 0)
    return strata::unexpected(std::string(strata::display(strata::Leb128Error::Leb128Overlong)));
  if (i + 1 != b.size()) return strata::unexpected(std::string("extra bytes"));
  return v;
}

strata::expected<std::int64_t, std::string> exact_sleb(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  for (;; ++i) {
    if (i >= b.size()) return strata::unexpected(std::string("not enough data"));
    // Only the sign bit is left at bit 63, so the tenth byte must be all zeros or all ones in its
    // seven bits. Both values also end the loop.
    if (i == 9 && b[i] != 0x00 && b[i] != 0x7F)
      return strata::unexpected(std::string(strata::display(strata::Leb128Error::Leb128TooLarge)));
    v |= static_cast<std::uint64_t>(b[i] & 0x7F) << (7 * i);
    if (!(b[i] & 0x80)) break;
  }
  if (i > 0) {
    const bool prev_sign = b[i - 1] & 0x40;
    // The last byte is redundant when it only repeats the sign that bit 0x40 of the byte before
    // already gives. FF 7F is refused, as 7F alone is -1, but C0 00 stands for 64, because 40
    // alone would read as -64.
    if ((b[i] == 0x00 && !prev_sign) || (b[i] == 0x7F && prev_sign))
      return strata::unexpected(std::string(strata::display(strata::Leb128Error::Leb128Overlong)));
  }
  // Sign extension: 7F gives 0x7F | (~0 << 7) = -1. After ten bytes nothing is left to fill, and a
  // shift by 70 would be undefined.
  if (i < 9 && (b[i] & 0x40)) v |= ~std::uint64_t{0} << (7 * (i + 1));
  if (i + 1 != b.size()) return strata::unexpected(std::string("extra bytes"));
  return static_cast<std::int64_t>(v);
}

// The first fault of invalid UTF-8, as the value column reports it; empty when valid.
std::string utf8_fault(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t need;
    // Bounds of the second byte, narrowed for four lead bytes: E0 and F0 to refuse overlong forms,
    // ED to refuse surrogates, F4 to stop at U+10FFFF. Later bytes take the full range.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    // k is also the number of good bytes before a bad one: E2 82 41 at index 0 fails at k = 2 and
    // reports 2 bytes, while E2 82 at the end of the input is incomplete.
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= b.size())
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const std::uint8_t d = b[i + k];
      const bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
      if (!ok)
        return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " +
               std::to_string(i);
    }
    i += need + 1;
  }
  return {};
}

}  // namespace

strata::expected<ScalarValue, std::string> ScalarValue::decode(
    ValueMeta meta, std::span<const std::uint8_t> raw) {
  const auto code = meta.type_code();
  switch (code) {
    case 0:
      return ScalarValue{};
    case 1:
      return boolean(false);
    case 2:
      return boolean(true);
    default:
      break;
  }
  // Null and the booleans have already returned, so for them neither the length nor raw is looked
  // at.
  if (meta.length() != raw.size()) return strata::unexpected(std::string("trying to read past end"));
  switch (code) {
    case 3: {
      auto v = exact_uleb(raw);
      if (!v) return strata::unexpected(v.error());
      return uint(*v);
    }
    case 4:
    case 8:
    case 9: {
      auto v = exact_sleb(raw);
      if (!v) return strata::unexpected(v.error());
      return code == 4 ? int_(*v) : code == 8 ? counter(*v) : timestamp(*v);
    }
    case 5: {
      if (raw.size() != 8)
        return strata::unexpected("float should have length 8, had " + std::to_string(raw.size()));
      std::uint64_t bits = 0;
      // Little-endian: raw[7] goes in first and ends up as the top byte.
      for (int k = 7; k >= 0; --k) bits = (bits << 8) | raw[k];
      return f64(std::bit_cast<double>(bits));
    }
    case 6: {
      auto fault = utf8_fault(raw);
      if (!fault.empty()) return strata::unexpected(std::move(fault));
      return view(ScalarKind::Str, raw);
    }
    case 7:
      return bytes(raw);
    default:
      return unknown(code, raw);
  }
}

strata::expected<ScalarValue, ReadScalarError> ScalarValue::from_raw(ValueMeta meta,
                                                                     std::vector<std::uint8_t> raw) {
  auto buf = std::make_shared<const std::vector<std::uint8_t>>(std::move(raw));
  auto v = from_raw_view(meta, *buf);
  // Numbers and empty payloads need nothing from buf, so it is freed on return. Otherwise owned_
  // must take it, or bytes_ would dangle.
  if (v && !v->bytes_.empty()) v->owned_ = std::move(buf);
  return v;
}

strata::expected<ScalarValue, ReadScalarError> ScalarValue::from_raw_view(ValueMeta meta,
                                                                          std::span<const std::uint8_t> raw) {
  const auto code = meta.type_code();
  const bool uleb = code == 3;
  const bool leb = code == 4 || code == 8 || code == 9;
  if (uleb || leb) {
    // The integer ends at the first byte without the continuation bit.
    std::size_t end = 0;
    while (end < raw.size() && (raw[end] & 0x80)) ++end;
    // With code 3, AC 02 05 is cut to AC 02 and gets the word (2 << 4) | 3 = 35, so decode's
    // length check passes and the answer is 300. The length in meta is not consulted. If no byte
    // ends the integer, raw stays whole and decode fails.
    if (end < raw.size()) raw = raw.first(end + 1);
    const ValueMeta exact{(std::uint64_t{raw.size()} << 4) | code};
    auto v = decode(exact, raw);
    if (!v) return strata::unexpected(uleb ? ReadScalarError::Uleb : ReadScalarError::Leb);
    return std::move(*v);
  }
  // A string, the most common value, is built where it is answered: moved on from decode's
  // answer, its fields were read back wider than they were just written, a stalled load each.
  if (code == 6) {
    if (meta.length() != raw.size() || !utf8_fault(raw).empty()) return strata::unexpected(ReadScalarError::Str);
    return strata::expected<ScalarValue, ReadScalarError>(std::in_place, view(ScalarKind::Str, raw));
  }
  auto v = decode(meta, raw);
  // Codes 0 to 2 cannot fail, and code 7 or an unknown code fails only on a length mismatch, which
  // is reported as Str.
  if (!v) return strata::unexpected(code == 5 ? ReadScalarError::Float : ReadScalarError::Str);
  return std::move(*v);
}

strata::expected<ScalarValue, std::string> ScalarValue::decode_owned(
    ValueMeta meta, std::vector<std::uint8_t> raw) {
  auto buf = std::make_shared<const std::vector<std::uint8_t>>(std::move(raw));
  auto v = decode(meta, *buf);
  if (v && !v->bytes_.empty()) v->owned_ = std::move(buf);
  return v;
}

ValueMeta ScalarValue::meta() const {
  std::uint64_t code = 0, len = 0;
  switch (kind_) {
    case ScalarKind::Null:
      break;
    case ScalarKind::Boolean:
      code = as_bool() ? 2 : 1;
      break;
    case ScalarKind::Uint:
      code = 3;
      len = strata::uleb_len(as_uint());
      break;
    case ScalarKind::Int:
      code = 4;
      len = strata::sleb_len(i_);
      break;
    case ScalarKind::F64:
      code = 5;
      len = 8;
      break;
    case ScalarKind::Str:
      code = 6;
      len = bytes_.size();
      break;
    case ScalarKind::Bytes:
      code = 7;
      len = bytes_.size();
      break;
    case ScalarKind::Counter:
      code = 8;
      len = strata::sleb_len(i_);
      break;
    case ScalarKind::Timestamp:
      code = 9;
      len = strata::sleb_len(i_);
      break;
    case ScalarKind::Unknown:
      code = type_code_;
      len = bytes_.size();
      break;
  }
  // The length sits above the four code bits: the text abc gives (3 << 4) | 6 = 54.
  return ValueMeta{(len << 4) | code};
}

void ScalarValue::encode_raw(std::vector<std::uint8_t>& out) const {
  switch (kind_) {
    case ScalarKind::Null:
    case ScalarKind::Boolean:
      break;
    case ScalarKind::Uint:
      strata::write_uleb(out, as_uint());
      break;
    case ScalarKind::Int:
    case ScalarKind::Counter:
    case ScalarKind::Timestamp:
      strata::write_sleb(out, i_);
      break;
    case ScalarKind::F64: {
      const auto bits = static_cast<std::uint64_t>(i_);
      // Lowest byte first, the order decode expects: 1.0 has the bits 0x3FF0000000000000 and is
      // written as six 00 bytes, then F0 and 3F.
      for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
      break;
    }
    case ScalarKind::Str:
    case ScalarKind::Bytes:
    case ScalarKind::Unknown:
      out.insert(out.end(), bytes_.begin(), bytes_.end());
      break;
  }
}

bool operator==(const ScalarValue& a, const ScalarValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case ScalarKind::Bytes:
    case ScalarKind::Str:
      return std::equal(a.bytes_.begin(), a.bytes_.end(), b.bytes_.begin(), b.bytes_.end());
    case ScalarKind::Unknown:
      return a.type_code_ == b.type_code_ &&
             std::equal(a.bytes_.begin(), a.bytes_.end(), b.bytes_.begin(), b.bytes_.end());
    case ScalarKind::F64:
      // Compared as numbers rather than bits, so 0.0 equals -0.0 and a NaN differs from itself.
      return a.as_f64() == b.as_f64();
    case ScalarKind::Null:
      return true;
    default:
      return a.i_ == b.i_;
  }
}

bool operator==(const ScalarValue& a, const plait::ScalarValue& b) {
  if (a.kind() != b.kind()) return false;
  // A counter here is one number, so it is matched against the public counter's current value
  // alone.
  if (b.is(ScalarKind::Counter)) return a.as_int() == b.as_counter().current;
  return a.to_public() == b;
}

}  // namespace plait::op_set2
