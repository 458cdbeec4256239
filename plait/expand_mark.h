#pragma once
// ExpandMark: whether a new mark grows when text is inserted at its start, its end, both or
// neither.

#include <cstdint>

namespace inkslate::plait {

enum class ExpandMark : std::uint8_t { before, after, both, none };

}  // namespace inkslate::plait
