#pragma once
// Position: a place in a text, given as a cursor or as an index.

#include <cstdint>
#include <variant>

#include "plait/cursor.h"

namespace inkslate::plait {

using Position = std::variant<Cursor, std::uint64_t>;

}  // namespace inkslate::plait
