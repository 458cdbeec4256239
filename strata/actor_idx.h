#pragma once
// An index into a document's actor table (sorted by actor id) as a column value.

#include <compare>
#include <cstdint>

#include "strata/pack.h"

namespace strata {

struct ActorIdx {
  std::uint32_t value = 0;
  friend auto operator<=>(const ActorIdx&, const ActorIdx&) = default;
};

template <>
struct Packable<ActorIdx> {
  static std::size_t width(ActorIdx a) { return uleb_len(a.value); }
  static void pack(ActorIdx a, ByteVec& out) { write_uleb(out, a.value); }
  // Keeps the low 32 bits; the load of an actor column checks the index against the actors.
  static UnpackResult<ActorIdx> unpack(Bytes in) {
    auto r = read_uleb(in);
    if (!r) return unexpected(r.error());
    return Unpacked<ActorIdx>{r->len, ActorIdx{static_cast<std::uint32_t>(r->value)}};
  }
};

}  // namespace strata
