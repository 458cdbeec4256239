#pragma once
// The unit in which a document counts text positions and lengths, fixed at its creation.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plait {

enum class TextEncoding : std::uint8_t {
  UnicodeCodePoint = 0,  // one Unicode scalar value; the default
  Utf8CodeUnit = 1,      // one byte of UTF-8
  Utf16CodeUnit = 2,     // one 16-bit code unit (a character above U+FFFF is two)
  GraphemeCluster = 3,   // one extended grapheme cluster
};

// The length of s in the units of enc; 0 for the empty string. Invalid UTF-8 counts each bad
// byte as one replacement character.
std::size_t width(TextEncoding enc, std::string_view s);

// Decoding helpers shared by the text values: characters of s (invalid sequences become
// U+FFFD), and its extended grapheme clusters, each copied.
std::vector<char32_t> code_points(std::string_view s);
std::vector<std::string> grapheme_clusters(std::string_view s);
// The same clusters as slices of s, which must outlive them.
std::vector<std::string_view> grapheme_cluster_slices(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Regional indicators (U+1F1E6 to U+1F1FF) pair into flags counting from the first of a run of
// them, so where their clusters fall depends on more than their neighbours.
bool starts_with_regional_indicator(std::string_view s);
bool holds_regional_indicator(std::string_view s);

}  // namespace plait
