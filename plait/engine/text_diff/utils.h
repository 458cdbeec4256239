#pragma once
// What two grapheme sequences share at their start and at their end, for the text update's
// diff; which of them end lines; and V, the diff's search array indexed by signed diagonal. Elements compare as whole
// strings (a letter with a combining accent differs from the letter alone).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace plait::text_diff {

// Shared elements at the start of old[a, b) and new[c, d). A range beyond its sequence is a
// broken invariant.
std::size_t prefix_match_len(const std::vector<std::string_view>& old_seq, std::size_t a,
                             std::size_t b, const std::vector<std::string_view>& new_seq,
                             std::size_t c, std::size_t d);
// Shared elements at the end of old[a, b) and new[c, d).
std::size_t suffix_match_len(const std::vector<std::string_view>& old_seq, std::size_t a,
                             std::size_t b, const std::vector<std::string_view>& new_seq,
                             std::size_t c, std::size_t d);

// Whether the unit ends a line: LF, CR LF or CR.
inline bool breaks_line(std::string_view unit) { return unit == "\n" || unit == "\r\n" || unit == "\r"; }

// Entries reached by diagonal d at position d + offset; outside the vector is a broken
// invariant.
class V {
 public:
  V(std::size_t len, std::ptrdiff_t offset) : entries_(len, 0), offset_(offset) {}

  std::ptrdiff_t& operator[](std::ptrdiff_t d);
  std::ptrdiff_t operator[](std::ptrdiff_t d) const;
  std::size_t size() const { return entries_.size(); }
  // The entry of diagonal 0, once diagonals -reach..reach are checked to lie inside: a search's
  // inner loop then reads and writes them unchecked.
  std::ptrdiff_t* diagonals(std::ptrdiff_t reach);

 private:
  std::vector<std::ptrdiff_t> entries_;
  std::ptrdiff_t offset_;
};

}  // namespace plait::text_diff
