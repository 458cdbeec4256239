/*
 * Makes a writer's identity out of random bytes, a UUID's bytes or stored bytes of other lengths.
 * Text form and hash are both worked out from the one byte buffer, which equality also compares.
 */
#include "plait/actor_id.h"

#include "plait/engine/actor_id.h"
#include "plait/hasher.h"
#include "plait/upper_hex.h"

namespace inkslate::plait {

ActorId::ActorId() {
  auto random = ::plait::ActorId::random().to_bytes();
  data_.assign(random.begin(), random.end());
  // Only the high four bits are replaced: a random 0xB7 becomes 0x47.
  data_[6] = static_cast<std::uint8_t>((data_[6] & 0x0F) | 0x40);  // version 4
  // Only the top two bits are replaced: 0xFF becomes 0xBF.
  data_[8] = static_cast<std::uint8_t>((data_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

ActorId::ActorId(const std::array<std::uint8_t, 16>& uuid) : data_(uuid.begin(), uuid.end()) {}

std::optional<ActorId> ActorId::fromData(std::span<const std::uint8_t> data) {
  // Exactly 128 bytes still pass; 129 do not.
  if (data.size() > kMaxBytes) return std::nullopt;
  return ActorId(Unchecked{}, std::vector<std::uint8_t>(data.begin(), data.end()));
}

ActorId ActorId::wrapping(std::vector<std::uint8_t> data) {
  return ActorId(Unchecked{}, std::move(data));
}

std::string ActorId::description() const { return upperHex(data_); }

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::ActorId>::operator()(
    const inkslate::plait::ActorId& a) const {
  inkslate::plait::Hasher h;
  h.combineBytes(a.data());
  return h.finish();
}
