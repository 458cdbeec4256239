#pragma once
// TextEncoding: the unit in which a document counts text positions and lengths, fixed when the
// document is made.

#include <cstdint>

namespace inkslate::plait {

enum class TextEncoding : std::uint8_t {
  graphemeCluster,  // extended grapheme clusters
  unicodeScalar,    // Unicode code points
  utf8,             // UTF-8 code units (bytes)
  utf16,            // UTF-16 code units: a character above U+FFFF counts 2
};

}  // namespace inkslate::plait
