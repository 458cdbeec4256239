#pragma once

#include <string>
#include <string_view>

namespace inkslate {

// Conversions between UTF-8 and UTF-16. Ill-formed input becomes U+FFFD per maximal
// ill-formed subsequence, never an error.
std::u16string utf16(std::string_view utf8);
std::string utf8(std::u16string_view utf16);
// Whether bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace inkslate
