/*
 * Accepts non-empty, well-formed UTF-8 text without control characters, U+2028, U+2029 or angle
 * brackets as a Url, unchanged; URL syntax is not checked.
 */
#include "platform/AttributeValue.h"

#include "platform/Utf.h"

namespace inkslate {

std::optional<Url> Url::parse(std::string_view text) {
    if (text.empty() || !isValidUtf8(text)) return std::nullopt;
    for (char16_t c : utf16(text)) {
        bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
        if (control || c == u'<' || c == u'>') return std::nullopt;
    }
    return Url{std::string(text)};
}

}  // namespace inkslate
