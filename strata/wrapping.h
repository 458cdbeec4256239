#pragma once
// Two's-complement arithmetic on 64-bit values: counters and deltas wrap as the stored form
// does, where signed overflow in C++ would be undefined.

#include <cstdint>

namespace strata {

inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// a - b; never negates b, since -INT64_MIN is undefined.
inline std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace strata
