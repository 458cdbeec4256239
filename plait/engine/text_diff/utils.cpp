/*
 * Counts the equal strings at either end of two ranges, and gives bounds-checked access to an
 * array through signed indexes.
 */
#include "plait/engine/text_diff/utils.h"

#include <algorithm>

#include "strata/check.h"

namespace plait::text_diff {

namespace {

// Ranges are half-open, so an empty one passes, even at the very end of its sequence, and then
// matches nothing.
void check_ranges(std::size_t old_len, std::size_t a, std::size_t b, std::size_t new_len,
                  std::size_t c, std::size_t d) {
  STRATA_CHECK(a <= b && b <= old_len && c <= d && d <= new_len, "range beyond its sequence");
}

}  // namespace

std::size_t prefix_match_len(const std::vector<std::string_view>& old_seq, std::size_t a,
                             std::size_t b, const std::vector<std::string_view>& new_seq,
                             std::size_t c, std::size_t d) {
  check_ranges(old_seq.size(), a, b, new_seq.size(), c, d);
  const std::size_t n = std::min(b - a, d - c);
  std::size_t i = 0;
  while (i < n && old_seq[a + i] == new_seq[c + i]) ++i;
  return i;
}

std::size_t suffix_match_len(const std::vector<std::string_view>& old_seq, std::size_t a,
                             std::size_t b, const std::vector<std::string_view>& new_seq,
                             std::size_t c, std::size_t d) {
  check_ranges(old_seq.size(), a, b, new_seq.size(), c, d);
  // The shorter range limits i, so with an empty range the loop stops before b - 1 - i or d - 1 -
  // i could wrap below zero.
  const std::size_t n = std::min(b - a, d - c);
  std::size_t i = 0;
  while (i < n && old_seq[b - 1 - i] == new_seq[d - 1 - i]) ++i;
  return i;
}

// With offset 3 and 7 entries, d from -3 to 3 reaches entries 0 to 6, and d = 4 fails the check.
std::ptrdiff_t& V::operator[](std::ptrdiff_t d) {
  const std::ptrdiff_t at = d + offset_;
  STRATA_CHECK(at >= 0 && static_cast<std::size_t>(at) < entries_.size(), "diagonal outside V");
  return entries_[static_cast<std::size_t>(at)];
}

std::ptrdiff_t* V::diagonals(std::ptrdiff_t reach) {
  // Checking the two outermost diagonals covers those between, as long as reach is not negative.
  STRATA_CHECK(reach >= 0 && offset_ - reach >= 0 && static_cast<std::size_t>(offset_ + reach) < entries_.size(),
               "diagonals outside V");
  // Points into entries_, so it may be indexed with negative diagonals but not used once this V is
  // gone.
  return entries_.data() + offset_;
}

std::ptrdiff_t V::operator[](std::ptrdiff_t d) const {
  const std::ptrdiff_t at = d + offset_;
  STRATA_CHECK(at >= 0 && static_cast<std::size_t>(at) < entries_.size(), "diagonal outside V");
  return entries_[static_cast<std::size_t>(at)];
}

}  // namespace plait::text_diff
