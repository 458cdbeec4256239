#pragma once
// One edit of a text, counted in bytes of the text before it.

#include <cstddef>
#include <string>

namespace plait::text_diff {

// `deleted` bytes at `at` go and `inserted` comes in their place.
struct TextEdit {
  std::size_t at = 0;
  std::size_t deleted = 0;
  std::string inserted;
  bool operator==(const TextEdit&) const = default;
};

}  // namespace plait::text_diff
