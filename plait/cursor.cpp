/*
 * Renders a cursor's bytes as hexadecimal text and hashes those same bytes, so equal cursors have
 * equal hashes.
 */
#include "plait/cursor.h"

#include "plait/hasher.h"
#include "plait/upper_hex.h"

namespace inkslate::plait {

std::string Cursor::description() const { return upperHex(bytes_); }

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::Cursor>::operator()(const inkslate::plait::Cursor& c) const {
  inkslate::plait::Hasher h;
  h.combineBytes(c.bytes());
  return h.finish();
}
