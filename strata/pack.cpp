/*
 * Reads and writes LEB128 numbers, and on top of them length-prefixed strings and byte spans,
 * reporting bad input as PackError values rather than exceptions. The readers return the value
 * together with the number of bytes consumed, so a caller can step on to the next item. An unpack
 * passes a number reader's error up unchanged and adds its own range, length or UTF-8 checks. The
 * length functions compute sizes without writing, and must agree byte for byte with write_uleb and
 * write_sleb.
 */
#include "strata/pack.h"

#include <bit>

#include "strata/check.h"

namespace strata {

// Shares Kind::InvalidNumber with number_too_large; only end_ tells the two apart, and message()
// picks its text by it.
PackError PackError::unexpected_end() {
  PackError e(Kind::InvalidNumber);
  e.end_ = true;
  return e;
}

PackError PackError::number_too_large() { return PackError(Kind::InvalidNumber); }

PackError PackError::invalid_utf8() { return PackError(Kind::InvalidUtf8); }

PackError PackError::actor_index_out_of_range(std::uint64_t index, std::uint64_t actors) {
  PackError e(Kind::ActorIndexOutOfRange);
  e.a_ = index;
  e.b_ = actors;
  return e;
}

PackError PackError::counter_out_of_range(std::uint64_t value) {
  PackError e(Kind::CounterOutOfRange);
  e.a_ = value;
  return e;
}

// The value is kept as its unsigned bit pattern, and negative_ makes message() cast it back: -5 is
// stored as 2^64-5 and printed as -5.
PackError PackError::negative_counter(std::int64_t value) {
  PackError e(Kind::CounterOutOfRange);
  e.a_ = static_cast<std::uint64_t>(value);
  e.negative_ = value < 0;
  return e;
}

PackError PackError::invalid_value(std::string typ, std::string error) {
  PackError e(Kind::InvalidValue);
  e.typ_ = std::move(typ);
  e.error_ = std::move(error);
  return e;
}

PackError PackError::bad_format() { return PackError(Kind::BadFormat); }

std::string PackError::message() const {
  switch (kind_) {
    case Kind::InvalidNumber:
      return end_ ? "failed to fill whole buffer"
                  : "The number being read is larger than can be represented";
    case Kind::InvalidUtf8:
      return "invalid utf8";
    case Kind::ActorIndexOutOfRange:
      return "actor index out of range " + std::to_string(a_) + "/" + std::to_string(b_);
    case Kind::CounterOutOfRange:
      return "counter out of range " +
             (negative_ ? std::to_string(static_cast<std::int64_t>(a_)) : std::to_string(a_));
    case Kind::InvalidValue:
      return "invalid value for " + typ_ + ": " + error_;
    case Kind::BadFormat:
      return "malformed leb encoding";
  }
  return {};
}

namespace {

// Skips the rest of an overlong number so that the error is reported as overflow only when
// the number is complete; an input that ends during the skip ended early.
unexpected<PackError> overflow_after(Bytes in, std::size_t i) {
  // in[i] is the byte that did not fit. If it has no continuation bit, the number is already
  // complete and the error is overflow at once.
  if (in[i] & 0x80) {
    for (++i; i < in.size(); ++i) {
      if (!(in[i] & 0x80)) return unexpected(PackError::number_too_large());
    }
    return unexpected(PackError::unexpected_end());
  }
  return unexpected(PackError::number_too_large());
}

}  // namespace

// Gathers seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300 with length
// 2. Padded forms are accepted, so 0x80 0x00 reads as 0 with length 2.
UnpackResult<std::uint64_t> read_uleb_slow(Bytes in) {
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (std::size_t i = 0;; ++i) {
    if (i >= in.size()) return unexpected(PackError::unexpected_end());
    std::uint8_t byte = in[i];
    // At the tenth byte only bit 63 is left, so the byte may be just 0 or 1. A set continuation
    // bit fails here too, which keeps shift from ever reaching 70, an undefined shift.
    if (shift == 63 && byte != 0x00 && byte != 0x01) return overflow_after(in, i);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) return Unpacked<std::uint64_t>{i + 1, value};
    shift += 7;
  }
}

UnpackResult<std::int64_t> read_sleb_slow(Bytes in) {
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (std::size_t i = 0;; ++i) {
    if (i >= in.size()) return unexpected(PackError::unexpected_end());
    std::uint8_t byte = in[i];
    // The tenth byte supplies bit 63, and its other six bits must repeat that sign: 0x00 for
    // non-negative, 0x7F for negative.
    if (shift == 63 && byte != 0x00 && byte != 0x7F) return overflow_after(in, i);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if (!(byte & 0x80)) {
      // Bit 0x40 of the last byte is the sign and is copied into all higher bits: 0x7E alone
      // becomes -2. After ten bytes shift is 70 and the word is already full, hence the guard.
      if (shift < 64 && (byte & 0x40)) value |= ~std::uint64_t{0} << shift;
      return Unpacked<std::int64_t>{i + 1, static_cast<std::int64_t>(value)};
    }
  }
}

void write_uleb(ByteVec& out, std::uint64_t v) {
  // The body runs before the test so that 0 still produces one byte.
  do {
    std::uint8_t byte = v & 0x7F;
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(byte);
  } while (v != 0);
}

void write_sleb(ByteVec& out, std::int64_t v) {
  for (;;) {
    std::uint8_t byte = static_cast<std::uint8_t>(v) & 0x7F;
    // Tested before the shift: the last byte must hold the sign in bit 0x40, so it covers only -64
    // to 63. 64 is written as 0xC0 0x00, since 0x40 alone would read back as -64.
    bool last = v >= -64 && v <= 63;
    v >>= 7;  // arithmetic shift
    if (last) {
      out.push_back(byte);
      return;
    }
    out.push_back(byte | 0x80);
  }
}

std::size_t uleb_len(std::uint64_t v) {
  std::size_t bits = 64 - std::countl_zero(v);
  // Rounds up to groups of seven: 300 has 9 bits and takes 2 bytes. Zero has no significant bits
  // but still takes one byte.
  return bits == 0 ? 1 : (bits + 6) / 7;
}

std::size_t sleb_len(std::int64_t v) {
  // Significant bits plus one sign bit.
  std::uint64_t u = v < 0 ? ~static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  // Complementing a negative gives it the same bit count as its mirror: -64 becomes 63, 6 bits
  // plus sign, 1 byte, while 64 needs 7 plus sign, 2 bytes.
  std::size_t bits = 64 - std::countl_zero(u) + 1;
  return (bits + 6) / 7;
}

// Because the count is stored negated, 64 still fits one byte (-64) and 65 takes two.
std::size_t lit_header_len(std::uint64_t n) {
  // -n as a signed number; n up to 2^63 fits, larger counts never reach a writer.
  return sleb_len(static_cast<std::int64_t>(0 - n));
}

bool valid_utf8(Bytes s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i < n holds here, so the subtraction cannot wrap; a sequence cut off by the end is rejected
    // before its bytes are read.
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Each length must be needed for its code point: 0xC0 0x80 decodes to 0, which fits one byte,
    // and is refused.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) {
      return false;  // overlong
    }
    // Surrogates are refused even when well formed as three bytes: 0xED 0xA0 0x80 decodes to
    // 0xD800.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

UnpackResult<std::uint32_t> Packable<std::uint32_t>::unpack(Bytes in) {
  auto r = read_uleb(in);
  if (!r) return unexpected(r.error());
  // A number that reads correctly but exceeds 32 bits is an error, not truncated.
  if (r->value > 0xFFFFFFFFull) return unexpected(PackError::counter_out_of_range(r->value));
  return Unpacked<std::uint32_t>{r->len, static_cast<std::uint32_t>(r->value)};
}

namespace {

// The length prefix and the span of bytes it announces; never past the input's end.
UnpackResult<Bytes> read_prefixed(Bytes in) {
  auto r = read_uleb(in);
  if (!r) return unexpected(r.error());
  // Compared by subtraction because r->len + r->value could wrap for a huge announced length and
  // pass the test.
  if (r->value > in.size() - r->len) return unexpected(PackError::unexpected_end());
  return Unpacked<Bytes>{r->len + r->value, in.subspan(r->len, r->value)};
}

}  // namespace

void Packable<std::string_view>::pack(std::string_view v, ByteVec& out) {
  write_uleb(out, v.size());
  out.insert(out.end(), v.begin(), v.end());
}

UnpackResult<std::string_view> Packable<std::string_view>::unpack(Bytes in) {
  auto r = read_prefixed(in);
  if (!r) return unexpected(r.error());
  if (!valid_utf8(r->value)) return unexpected(PackError::invalid_utf8());
  // The view points into the input bytes without copying them, so it is valid only as long as they
  // are. The length includes the prefix.
  return Unpacked<std::string_view>{
      r->len, std::string_view(reinterpret_cast<const char*>(r->value.data()), r->value.size())};
}

void Packable<Bytes>::pack(Bytes v, ByteVec& out) {
  write_uleb(out, v.size());
  out.insert(out.end(), v.begin(), v.end());
}

UnpackResult<Bytes> Packable<Bytes>::unpack(Bytes in) { return read_prefixed(in); }

// width and unpack have no return statement, so they rely on check_failed not returning.
std::size_t Packable<bool>::width(bool) {
  check_failed("boolean values are never packed", __FILE__, __LINE__);
}

void Packable<bool>::pack(bool, ByteVec&) {
  check_failed("boolean values are never packed", __FILE__, __LINE__);
}

UnpackResult<bool> Packable<bool>::unpack(Bytes) {
  check_failed("boolean values are never packed", __FILE__, __LINE__);
}

}  // namespace strata
