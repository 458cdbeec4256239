#pragma once
// Cursor: a position in a text or list that follows later edits, as the engine cursor's byte
// form. The document makes cursors and turns them back into indexes; the bridge checks the bytes
// on the way in, since a caller may have stored them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace inkslate::plait {

class Cursor {
 public:
  explicit Cursor(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // Two upper-case hexadecimal digits per byte.
  std::string description() const;

  friend bool operator==(const Cursor&, const Cursor&) = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::Cursor> {
  std::size_t operator()(const inkslate::plait::Cursor& c) const;
};
