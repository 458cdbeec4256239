/*
 * Scans bytes as UTF-8 and describes the first bad sequence by its start and length. The first
 * byte fixes the width, the second is held to bounds that depend on the first, and later ones need
 * only be continuation bytes. If the input ends inside a sequence that was valid so far, the fault
 * has no length.
 */
#include "plait/engine/columnar/utf8.h"

namespace plait {

std::string Utf8Fault::to_string() const {
  if (error_len)
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " +
           std::to_string(valid_up_to);
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::optional<Utf8Fault> utf8_fault(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  const std::size_t n = b.size();
  auto cont = [](std::uint8_t x) { return (x & 0xC0) == 0x80; };
  while (i < n) {
    const std::uint8_t first = b[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto bad = [&](std::size_t len) { return Utf8Fault{start, len}; };
    auto cut = [&]() { return Utf8Fault{start, std::nullopt}; };
    std::size_t width = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only code points past
    // U+10FFFF. A stray continuation byte is refused here too.
    if (first >= 0xC2 && first <= 0xDF) width = 2;
    else if (first >= 0xE0 && first <= 0xEF) width = 3;
    else if (first >= 0xF0 && first <= 0xF4) width = 4;
    else return bad(1);
    if (i + 1 >= n) return cut();
    const std::uint8_t second = b[i + 1];
    if (width == 2) {
      if (!cont(second)) return bad(1);
      i += 2;
      continue;
    }
    bool ok;
    if (width == 3) {
      // The narrower bounds refuse overlong forms after 0xE0 and the surrogates after 0xED.
      ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
           (first >= 0xE1 && first <= 0xEC && cont(second)) ||
           (first == 0xED && second >= 0x80 && second <= 0x9F) ||
           (first >= 0xEE && cont(second));
    } else {
      // After 0xF0 a smaller second byte would be overlong; after 0xF4 a larger one would pass
      // U+10FFFF.
      ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
           (first >= 0xF1 && first <= 0xF3 && cont(second)) ||
           (first == 0xF4 && second >= 0x80 && second <= 0x8F);
    }
    if (!ok) return bad(1);
    if (i + 2 >= n) return cut();
    // Only the well-formed bytes are counted: E2 82 41 gives length 2, leaving 41 outside the
    // fault.
    if (!cont(b[i + 2])) return bad(2);
    if (width == 3) {
      i += 3;
      continue;
    }
    if (i + 3 >= n) return cut();
    if (!cont(b[i + 3])) return bad(3);
    i += 4;
  }
  return std::nullopt;
}

}  // namespace plait
