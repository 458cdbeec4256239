#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace inkslate {

// Small character-level helpers that the Markdown reader and writers share.
namespace MarkdownSyntax {

// The code point at index (a surrogate pair read whole) and its length in UTF-16 units.
char32_t codePointAt(std::u16string_view text, std::size_t index, std::size_t* length = nullptr);
// The code point that ends just before index.
char32_t codePointBefore(std::u16string_view text, std::size_t index, std::size_t* length = nullptr);

// The first code point of the character (grapheme cluster) that ends just before index: the
// base under any combining marks, so that "e" with an accent counts as a letter.
char32_t baseBefore(std::u16string_view text, std::size_t index);

// A Unicode letter or number.
bool isLetterOrNumber(char32_t c);

// Whether the "&" at index begins what looks like a character reference: "&", an optional
// "#", one or more ASCII letters or digits, and ";". Such an ampersand needs an escape.
bool beginsCharacterReference(std::u16string_view text, std::size_t index);

// A decimal character reference for c ("&#13;").
std::u16string characterReference(char32_t c);

// The noncharacters that a character reference cannot carry: cmark reads "&#65535;" as U+FFFD.
inline bool isUnreferable(char32_t c) { return c == 0xFFFE || c == 0xFFFF; }

// A line end that the reader honours besides U+000A: CR and U+2029.
inline bool isForeignLineEnd(char32_t c) { return c == U'\r' || c == U'\u2029'; }


}  // namespace MarkdownSyntax

}  // namespace inkslate
