#pragma once
// Int: the signed machine-word integer as a type of its own, apart from std::int64_t, since the
// value mapping names and treats the two differently. Convert with static_cast.

#include <cstdint>

namespace inkslate::plait {

enum class Int : std::int64_t {};

}  // namespace inkslate::plait
