/*
 * Reads and writes LEB128 integers, seven value bits to a byte with the lowest group first. On the
 * reading side one gatherer collects the bits and the byte count, and the readers above it add the
 * rules on minimal form, range and zero. A failed read hands back an error and no advanced input.
 * On the writing side two templates produce minimal bytes for a sink or a vector alike, and the
 * size functions compute the same lengths without writing.
 */
#include "plait/engine/storage/leb128.h"

#include <bit>

namespace plait {

std::string_view leb128::to_string(Error e) {
  switch (e) {
    case Error::Leb128TooLarge:
      return "leb128 was too large for the destination type";
    case Error::Leb128Overlong:
      return "leb128 was improperly encoded";
    case Error::UnexpectedZero:
      return "leb128 was zero when it was expected to be nonzero";
  }
  return {};
}

namespace {

using leb128::Error;

// The byte count travels with the value because the minimal-form checks must look back at the last
// bytes read.
struct Raw {
  std::uint64_t value;
  std::size_t taken;
};

// Gathers up to 10 bytes; signed_form decides the rule for the 10th byte.
LebResult<Raw> gather(parse::Input in, bool signed_form) {
  const auto b = in.bytes();
  std::uint64_t v = 0;
  for (std::size_t i = 0;; ++i) {
    // How many bytes are still to come can't be known before they are seen, so one more is asked
    // for.
    if (i >= b.size()) return parse::incomplete<Error>(1);
    const std::uint8_t byte = b[i];
    // Nine bytes fill bits 0 to 62, so the tenth has room for bit 63 alone. A signed value may
    // only repeat its sign there (0x00 or 0x7f). A continuation bit is refused as well, which ends
    // the loop.
    if (i == 9) {
      const bool ok = signed_form ? (byte == 0x00 || byte == 0x7f) : (byte == 0x00 || byte == 0x01);
      if (!ok) return parse::fail(Error::Leb128TooLarge);
      if (byte != 0) v |= std::uint64_t{1} << 63;
      return parse::Parsed<Raw>{in.skip(10), Raw{v, 10}};
    }
    v |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    // For example 0xAC 0x02 gives 0x2C, then 2 << 7, which is 300 from two bytes.
    if ((byte & 0x80) == 0) return parse::Parsed<Raw>{in.skip(i + 1), Raw{v, i + 1}};
  }
}

LebResult<std::uint64_t> strict_unsigned(parse::Input in) {
  auto r = gather(in, false);
  if (!r) return parse::lift<Error>(r, [](Error e) { return e; });
  const auto b = in.bytes();
  // A last byte of zero adds no bits: 0x80 0x00 would read as 0, whose one accepted form is 0x00.
  if (r->value.taken > 1 && b[r->value.taken - 1] == 0) return parse::fail(Error::Leb128Overlong);
  return parse::Parsed<std::uint64_t>{r->rest, r->value.value};
}

}  // namespace

LebResult<std::uint64_t> leb128_u64(parse::Input in) { return strict_unsigned(in); }

LebResult<std::uint32_t> leb128_u32(parse::Input in) {
  auto r = strict_unsigned(in);
  if (!r) return parse::lift<Error>(r, [](Error e) { return e; });
  if (r->value > 0xFFFFFFFFull) return parse::fail(Error::Leb128TooLarge);
  return parse::Parsed<std::uint32_t>{r->rest, static_cast<std::uint32_t>(r->value)};
}

LebResult<std::uint64_t> nonzero_leb128_u64(parse::Input in) {
  auto r = strict_unsigned(in);
  if (r && r->value == 0) return parse::fail(Error::UnexpectedZero);
  return r;
}

LebResult<std::int64_t> leb128_i64(parse::Input in) {
  auto r = gather(in, true);
  if (!r) return parse::lift<Error>(r, [](Error e) { return e; });
  const auto b = in.bytes();
  const std::size_t n = r->value.taken;
  std::uint64_t v = r->value.value;
  // The last byte is redundant when it merely repeats the sign bit (0x40) of the byte before. 0xC0
  // 0x00 is kept, since 0x40 alone would read as -64 and not 64.
  if (n > 1) {
    const std::uint8_t last = b[n - 1];
    const bool prev_sign = (b[n - 2] & 0x40) != 0;
    if ((last == 0x00 && !prev_sign) || (last == 0x7f && prev_sign))
      return parse::fail(Error::Leb128Overlong);
  }
  // Copies the sign into the bits not read: 0x7f alone becomes -1. Ten bytes are left out because
  // gather has set bit 63 already and a shift by 70 would be undefined.
  if (n < 10 && (b[n - 1] & 0x40) != 0) v |= ~std::uint64_t{0} << (7 * n);
  return parse::Parsed<std::int64_t>{r->rest, static_cast<std::int64_t>(v)};
}

namespace {
template <class Out>
std::size_t put_uleb(Out& out, std::uint64_t v) {
  std::uint8_t buf[10];
  std::size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<std::uint8_t>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(v);
  out.append(std::span<const std::uint8_t>(buf, n));
  return n;
}
template <class Out>
std::size_t put_sleb(Out& out, std::int64_t v) {
  std::uint8_t buf[10];
  std::size_t n = 0;
  // Stops once the rest fits seven bits with bit 6 as its sign. The right shift keeps the sign, so
  // 64 is written as 0xC0 0x00 and -65 as 0xBF 0x7F.
  while (v < -64 || v > 63) {
    buf[n++] = static_cast<std::uint8_t>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<std::uint8_t>(v & 0x7f);
  out.append(std::span<const std::uint8_t>(buf, n));
  return n;
}
struct VecOut {
  std::vector<std::uint8_t>& v;
  void append(std::span<const std::uint8_t> b) { v.insert(v.end(), b.begin(), b.end()); }
};
}  // namespace

std::size_t write_uleb128(Sink& out, std::uint64_t v) { return put_uleb(out, v); }
std::size_t write_sleb128(Sink& out, std::int64_t v) { return put_sleb(out, v); }
std::size_t write_uleb128_long(std::vector<std::uint8_t>& out, std::uint64_t v) {
  VecOut o{out};
  return put_uleb(o, v);
}
std::size_t write_sleb128(std::vector<std::uint8_t>& out, std::int64_t v) {
  VecOut o{out};
  return put_sleb(o, v);
}

std::size_t write_le64(Sink& out, std::uint64_t v) {
  std::uint8_t buf[8];
  // Shifting, rather than copying memory, makes the byte order independent of the host.
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
  out.append(buf);
  return 8;
}

std::size_t uleb128_size(std::uint64_t v) {
  // Zero has no significant bits, yet takes one byte.
  if (v == 0) return 1;
  const std::size_t bits = 64 - static_cast<std::size_t>(std::countl_zero(v));
  return (bits + 6) / 7;
}

std::size_t sleb128_size(std::int64_t v) {
  // Folds a negative value onto its complement, so -64 measures like 63. Starting from 65 counts
  // the sign bit too: 63 needs 7 bits and one byte, 64 needs 8 bits and two.
  const std::uint64_t x = static_cast<std::uint64_t>(v ^ (v >> 63));
  const std::size_t bits = 65 - static_cast<std::size_t>(std::countl_zero(x));
  return (bits + 6) / 7;
}

}  // namespace plait
