/*
 * Prints a change hash as hex and computes its container hash, both from the full 32 bytes.
 */
#include "plait/change_hash.h"

#include "plait/engine/hex.h"
#include "plait/hasher.h"

namespace inkslate::plait {

std::string ChangeHash::debugDescription() const {
  return ::plait::encode_hex(bytes_.data(), bytes_.size());
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::ChangeHash>::operator()(
    const inkslate::plait::ChangeHash& hash) const {
  inkslate::plait::Hasher h;
  h.combineBytes(hash.bytes());
  return h.finish();
}
