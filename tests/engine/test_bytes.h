/*
 * Turns hex text into bytes and bytes into spaced lower-case hex, so that hex(to_hex(b)) gives b
 * back.
 */
#pragma once
// Hex helpers for the engine's byte-table tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plait::test {

// "03 05 7f" -> {3, 5, 127}; spaces are ignored.
inline std::vector<std::uint8_t> hex(std::string_view s) {
  std::vector<std::uint8_t> out;
  // The first digit of a pair waiting for its second, or -1 between pairs. A last digit without a
  // partner is dropped: "7f 0" gives only 127.
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

}  // namespace plait::test
