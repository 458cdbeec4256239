#pragma once
// How column values are packed into bytes and read back. LEB128 is the only integer form;
// text and byte strings carry a ULEB128 length. Every column decoder reports PackError.

#include <cstddef>
#include <cstdint>
#include "strata/expected.h"
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace strata {

using Bytes = std::span<const std::uint8_t>;
using ByteVec = std::vector<std::uint8_t>;

// The error of every column decoder, with the texts users see inside the engine's errors.
class PackError {
 public:
  enum class Kind {
    InvalidNumber,
    InvalidUtf8,
    ActorIndexOutOfRange,
    CounterOutOfRange,
    InvalidValue,
    BadFormat,
  };

  // InvalidNumber: the input ended inside a number, or the number does not fit 64 bits.
  static PackError unexpected_end();
  static PackError number_too_large();
  static PackError invalid_utf8();
  static PackError actor_index_out_of_range(std::uint64_t index, std::uint64_t actors);
  static PackError counter_out_of_range(std::uint64_t value);
  // CounterOutOfRange naming a value below 0.
  static PackError negative_counter(std::int64_t value);
  static PackError invalid_value(std::string typ, std::string error);
  static PackError bad_format();

  Kind kind() const { return kind_; }
  // True for an InvalidNumber caused by the end of the input (its underlying source).
  bool from_end_of_input() const { return kind_ == Kind::InvalidNumber && end_; }
  std::string message() const;

  friend bool operator==(const PackError&, const PackError&) = default;

 private:
  PackError(Kind kind) : kind_(kind) {}
  Kind kind_;
  bool end_ = false;
  bool negative_ = false;  // a_ holds the bits of a negative value
  std::uint64_t a_ = 0;
  std::uint64_t b_ = 0;
  std::string typ_;
  std::string error_;
};

template <class T>
struct Unpacked {
  std::size_t len;  // bytes consumed
  T value;
};

template <class T>
using UnpackResult = expected<Unpacked<T>, PackError>;

// LEB128 of 64-bit numbers. Writing is minimal; reading accepts redundant continuation bytes up
// to the tenth byte and never reads past the input.
UnpackResult<std::uint64_t> read_uleb_slow(Bytes in);
UnpackResult<std::int64_t> read_sleb_slow(Bytes in);
// Most numbers in a column (run counts, small differences) take one byte: those are read
// inline, the rest out of line.
inline UnpackResult<std::uint64_t> read_uleb(Bytes in) {
  if (!in.empty() && !(in[0] & 0x80)) return Unpacked<std::uint64_t>{1, in[0]};
  return read_uleb_slow(in);
}
inline UnpackResult<std::int64_t> read_sleb(Bytes in) {
  if (!in.empty() && !(in[0] & 0x80)) {
    const auto b = static_cast<std::int64_t>(in[0]);
    return Unpacked<std::int64_t>{1, (b & 0x40) ? b - 0x80 : b};
  }
  return read_sleb_slow(in);
}
void write_uleb(ByteVec& out, std::uint64_t v);
// The same forms written at p, into room made beforehand (at most 10 bytes each); they return
// the byte after the number.
inline std::uint8_t* put_uleb(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}
inline std::uint8_t* put_sleb(std::uint8_t* p, std::int64_t v) {
  while (v < -64 || v > 63) {
    *p++ = static_cast<std::uint8_t>(v) | 0x80;
    v >>= 7;  // arithmetic shift
  }
  *p++ = static_cast<std::uint8_t>(v) & 0x7F;
  return p;
}
void write_sleb(ByteVec& out, std::int64_t v);
std::size_t uleb_len(std::uint64_t v);
std::size_t sleb_len(std::int64_t v);
// Length of the minimal SLEB128 form of -n for n >= 1 (a literal run header of n values).
std::size_t lit_header_len(std::uint64_t n);

bool valid_utf8(Bytes bytes);

// One specialisation per value type a column can hold: width (bytes pack appends), pack, and
// unpack (one value from the start of the input; trailing bytes are not examined).
template <class T>
struct Packable;

template <>
struct Packable<std::uint64_t> {
  static std::size_t width(std::uint64_t v) { return uleb_len(v); }
  static void pack(std::uint64_t v, ByteVec& out) { write_uleb(out, v); }
  static UnpackResult<std::uint64_t> unpack(Bytes in) { return read_uleb(in); }
};

template <>
struct Packable<std::int64_t> {
  static std::size_t width(std::int64_t v) { return sleb_len(v); }
  static void pack(std::int64_t v, ByteVec& out) { write_sleb(out, v); }
  static UnpackResult<std::int64_t> unpack(Bytes in) { return read_sleb(in); }
};

template <>
struct Packable<std::uint32_t> {
  static std::size_t width(std::uint32_t v) { return uleb_len(v); }
  static void pack(std::uint32_t v, ByteVec& out) { write_uleb(out, v); }
  static UnpackResult<std::uint32_t> unpack(Bytes in);
};

template <>
struct Packable<std::string_view> {
  static std::size_t width(std::string_view v) { return uleb_len(v.size()) + v.size(); }
  static void pack(std::string_view v, ByteVec& out);
  // The text is a view of the input bytes.
  static UnpackResult<std::string_view> unpack(Bytes in);
};

template <>
struct Packable<Bytes> {
  static std::size_t width(Bytes v) { return uleb_len(v.size()) + v.size(); }
  static void pack(Bytes v, ByteVec& out);
  // The bytes are a view of the input.
  static UnpackResult<Bytes> unpack(Bytes in);
};

// Boolean columns store only run lengths; packing a boolean is a broken invariant.
template <>
struct Packable<bool> {
  static std::size_t width(bool);
  static void pack(bool, ByteVec&);
  static UnpackResult<bool> unpack(Bytes);
};

}  // namespace strata
