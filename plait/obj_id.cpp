/*
 * Supplies the shared root id, the debug text and the hash of object ids; the hash covers the same
 * bytes that equality compares, so equal ids hash alike.
 */
#include "plait/obj_id.h"

#include "plait/bridge/obj_id.h"
#include "plait/engine/hex.h"
#include "plait/hasher.h"

namespace inkslate::plait {

const ObjId& ObjId::ROOT() {
  static const ObjId root(bridge::root());
  return root;
}

std::string ObjId::debugDescription() const {
  if (bytes_ == bridge::root()) return "ObjId.ROOT";
  return "ObjId(" + ::plait::encode_hex(bytes_.data(), bytes_.size()) + ")";
}

}  // namespace inkslate::plait

std::size_t std::hash<inkslate::plait::ObjId>::operator()(const inkslate::plait::ObjId& id) const {
  inkslate::plait::Hasher h;
  h.combineBytes(id.bytes());
  return h.finish();
}
