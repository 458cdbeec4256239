#pragma once
// Pasted text for the paste benchmarks: real Markdown, of any length.

#include <cstddef>
#include <string>

#include "tests/support/MegabyteMarkdown.h"

namespace plait {

// The first n code points of the Markdown note, repeated as often as needed.
inline std::string markdown_prefix(std::size_t n) {
  const std::string note = inkslate::test::megabyteMarkdown();
  std::string out;
  std::size_t i = 0;
  for (std::size_t chars = 0; chars < n; ++chars) {
    do {
      out += note[i];
      i = (i + 1) % note.size();
    } while ((static_cast<unsigned char>(note[i]) & 0xC0) == 0x80);
  }
  return out;
}

}  // namespace plait
