/*
 * Moves object ids between the engine's parsed form and plain bytes; only the way back into the
 * engine can fail.
 */
#include "plait/bridge/obj_id.h"

#include "plait/engine/hex.h"

namespace inkslate::plait::bridge {

std::vector<std::uint8_t> root() { return ::plait::ExId().to_bytes(); }

ObjId from_engine(const ::plait::ExId& id) { return ObjId(id.to_bytes()); }

strata::expected<::plait::ExId, DocError> to_engine(const ObjId& id) {
  auto parsed = ::plait::ExId::try_from(id.bytes());
  // Refused bytes are reported as hex, so arbitrary input stays printable in the message.
  if (!parsed) {
    const auto& b = id.bytes();
    return strata::unexpected(DocError::internal(
        ::plait::PlaitError::invalid_obj_id_format(::plait::encode_hex(b.data(), b.size()))));
  }
  return std::move(*parsed);
}

}  // namespace inkslate::plait::bridge
