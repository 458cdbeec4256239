/*
 * Carries cursors across as bytes: outward they are only written, inward they are parsed again,
 * which can fail.
 */
#include "plait/bridge/cursor.h"

namespace inkslate::plait::bridge {

Cursor from_engine(const ::plait::cursor::Cursor& c) { return Cursor(c.to_bytes()); }

strata::expected<::plait::cursor::Cursor, DocError> to_engine(const Cursor& c) {
  auto parsed = ::plait::cursor::Cursor::try_from(std::span<const std::uint8_t>(c.bytes()));
  if (!parsed) return strata::unexpected(DocError::internal(parsed.error()));
  return std::move(*parsed);
}

}  // namespace inkslate::plait::bridge
