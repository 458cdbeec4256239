#pragma once
// One change of a diff's script, counted in text units: what goes from the old text and what
// comes in its place.

#include <cstddef>

namespace plait::text_diff {

// old_len units at old_start go and new_len units at new_start come in their place.
struct Change {
  std::size_t old_start = 0, old_len = 0, new_start = 0, new_len = 0;
  std::size_t old_end() const { return old_start + old_len; }
  std::size_t new_end() const { return new_start + new_len; }
};

}  // namespace plait::text_diff
