#pragma once
// Where a cursor is made: before the first element, after the last, or at a visible index
// (text counted in the document's text encoding).

#include <cstdint>
#include <variant>

namespace plait::cursor {

struct AtStart {};
struct AtEnd {};
struct AtIndex {
  std::uint64_t index = 0;
};

using CursorPosition = std::variant<AtStart, AtEnd, AtIndex>;

}  // namespace plait::cursor
