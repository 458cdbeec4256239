/*
 * Makes, parses, prints and derives actor ids, each built as a byte vector and moved into the id.
 */
#include "plait/engine/actor_id.h"

#include <sys/random.h>

#include <cerrno>

#include "plait/engine/hex.h"
#include "strata/check.h"
#include "strata/pack.h"

namespace plait {

ActorId ActorId::random() {
  std::vector<std::uint8_t> bytes(16);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues after the bytes already received.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    STRATA_CHECK(n > 0, "random source failed");
    got += static_cast<std::size_t>(n);
  }
  return ActorId(std::move(bytes));
}

strata::expected<ActorId, InvalidActorId> ActorId::from_hex(std::string_view text) {
  auto bytes = decode_hex(text);
  if (!bytes) return strata::unexpected(InvalidActorId{std::string(text)});
  return ActorId(std::move(*bytes));
}

std::string ActorId::to_hex_string() const { return encode_hex(bytes_.data(), bytes_.size()); }

ActorId ActorId::derive(std::uint64_t n) const {
  std::vector<std::uint8_t> out{0x13, 0xB2, 0x23, 0x09};
  // For n = 300 this appends AC 02, so the one-byte id AA becomes 13 B2 23 09 AC 02 AA.
  strata::write_uleb(out, n);
  out.insert(out.end(), bytes_.begin(), bytes_.end());
  return ActorId(std::move(out));
}

}  // namespace plait
