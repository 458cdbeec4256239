#pragma once
// The type code (low 4 bits) and byte length (the rest) of an op's stored value in one word.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "strata/pack.h"

namespace strata {

struct ValueMeta {
  std::uint64_t word = 0;
  std::uint8_t type_code() const { return word & 0x0F; }
  // Number of bytes of the value in the raw value column.
  std::uint64_t length() const { return word >> 4; }
  // Why a stored word cannot describe a value, or nothing when it can: its length must be
  // below 2^32 (the weight of an item), and null and the booleans (codes 0-2) hold no bytes.
  std::optional<std::string> fault() const {
    if (length() > 0xFFFFFFFFull) {
      return "length " + std::to_string(length()) + " is 2^32 bytes or more";
    }
    if (type_code() <= 2 && length() != 0) {
      return "type " + std::to_string(type_code()) + " holds no bytes but has length " +
             std::to_string(length());
    }
    return std::nullopt;
  }
  friend auto operator<=>(const ValueMeta&, const ValueMeta&) = default;
};

template <>
struct Packable<ValueMeta> {
  static std::size_t width(ValueMeta m) { return uleb_len(m.word); }
  static void pack(ValueMeta m, ByteVec& out) { write_uleb(out, m.word); }
  static UnpackResult<ValueMeta> unpack(Bytes in) {
    auto r = read_uleb(in);
    if (!r) return unexpected(r.error());
    return Unpacked<ValueMeta>{r->len, ValueMeta{r->value}};
  }
};

}  // namespace strata
