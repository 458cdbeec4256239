#pragma once
// UInt: the unsigned machine-word integer as a type of its own, apart from std::uint64_t: the
// two fail a scalar conversion with different errors. Convert with static_cast.

#include <cstdint>

namespace inkslate::plait {

enum class UInt : std::uint64_t {};

}  // namespace inkslate::plait
