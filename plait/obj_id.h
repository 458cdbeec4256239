#pragma once
// ObjId: an object of a document as the interface passes it, the engine id's byte form. Nothing
// above the bridge looks inside the bytes; ids come from the bridge's results (or ROOT) and,
// where a caller stored them, back from those bytes. The bridge checks them on the way in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace inkslate::plait {

class ObjId {
 public:
  explicit ObjId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // The root object of every document (the single byte 00), made once per process.
  static const ObjId& ROOT();

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // "ObjId.ROOT" for the root, otherwise "ObjId(<lower-case hex>)".
  std::string debugDescription() const;

  friend bool operator==(const ObjId&, const ObjId&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::ObjId> {
  std::size_t operator()(const inkslate::plait::ObjId& id) const;
};
