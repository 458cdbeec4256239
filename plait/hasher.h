#pragma once
// Hasher: accumulates the hash input of an interface value (case numbers, counts, bytes) into one
// std::size_t, so equal values hash equally whatever their parts.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace inkslate::plait {

class Hasher {
 public:
  void combine(std::uint64_t v) {
    h_ = (h_ ^ v) * 0x100000001b3ULL;
    h_ ^= h_ >> 29;
  }
  // The count, then each byte: a prefix never hashes like the whole.
  void combineBytes(std::span<const std::uint8_t> bytes) {
    combine(bytes.size());
    for (std::uint8_t b : bytes) combine(b);
  }
  // +0 and -0 feed the same.
  void combineDouble(double d) { combine(d == 0.0 ? 0 : std::bit_cast<std::uint64_t>(d)); }
  std::size_t finish() const {
    std::uint64_t z = h_ + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

}  // namespace inkslate::plait
