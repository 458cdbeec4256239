#pragma once
// ChangeHash: the 32-byte hash that names one change. Its size is part of the type, so a hash
// the interface holds always has the length the engine needs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace inkslate::plait {

class ChangeHash {
 public:
  explicit ChangeHash(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}

  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

  // 64 lower-case hexadecimal digits.
  std::string debugDescription() const;

  friend bool operator==(const ChangeHash&, const ChangeHash&) = default;

 private:
  std::array<std::uint8_t, 32> bytes_;
};

}  // namespace inkslate::plait

template <>
struct std::hash<inkslate::plait::ChangeHash> {
  std::size_t operator()(const inkslate::plait::ChangeHash& h) const;
};
