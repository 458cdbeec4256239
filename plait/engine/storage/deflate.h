#pragma once
// Raw DEFLATE (no zlib wrapper or trailer) of chunk bodies and columns. Inflating stops at a
// fixed ceiling: stored bytes never make the reader allocate without bound.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "strata/expected.h"

namespace plait::storage {

// The most bytes one stream may inflate to.
inline constexpr std::size_t kMaxInflatedBytes = 64u << 20;

// Appends the level-6 raw DEFLATE stream of the bytes to out.
void deflate_raw(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);

// Appends the inflated bytes to out and answers nothing; the inflater's error text when the
// stream is not valid, ends early, or would exceed the ceiling (out is then left as it was).
std::optional<std::string> inflate_raw(std::span<const std::uint8_t> bytes,
                                                std::vector<std::uint8_t>& out,
                                                std::size_t ceiling = kMaxInflatedBytes);

}  // namespace plait::storage
