#pragma once
// An entry of the mark index column: the beginning of a mark (naming its op) or its end (naming
// the beginning op). Packed as one SLEB128 of actor * 2^32 + counter, negated for an end.

#include <cstdint>

#include "strata/pack.h"

namespace strata {

struct MarkIndexValue {
  enum class Kind : std::uint8_t { Start, End };
  Kind kind = Kind::Start;
  std::uint32_t counter = 0;
  std::uint32_t actor = 0;

  std::int64_t packed() const {
    std::uint64_t n = (std::uint64_t{actor} << 32) | counter;
    return static_cast<std::int64_t>(kind == Kind::End ? 0 - n : n);
  }
  static MarkIndexValue from_packed(std::int64_t v) {
    std::uint64_t n = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return {v < 0 ? Kind::End : Kind::Start, static_cast<std::uint32_t>(n),
            static_cast<std::uint32_t>(n >> 32)};
  }
  friend bool operator==(const MarkIndexValue&, const MarkIndexValue&) = default;
};

template <>
struct Packable<MarkIndexValue> {
  static std::size_t width(const MarkIndexValue& m) { return sleb_len(m.packed()); }
  static void pack(const MarkIndexValue& m, ByteVec& out) { write_sleb(out, m.packed()); }
  static UnpackResult<MarkIndexValue> unpack(Bytes in) {
    auto r = read_sleb(in);
    if (!r) return unexpected(r.error());
    return Unpacked<MarkIndexValue>{r->len, MarkIndexValue::from_packed(r->value)};
  }
};

}  // namespace strata
