#pragma once

#include <string>
#include <string_view>

namespace inkslate {

// Conversions between UTF-8 and UTF-16. Ill-formed input becomes U+FFFD per maximal
// ill-formed subsequence, never an error.
std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);
// utf16() appended to out, reusing its buffer: a reader decoding line after line keeps one.
void appendUtf16(std::u16string& out, std::string_view utf8);
// Whether bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace inkslate
