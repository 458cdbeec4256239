/*
 * Reads UTF-16 text by code point in either direction, and supplies the letter and ampersand tests
 * and the references that MarkdownOutput uses when it escapes text and repairs delimiters.
 */
#include "core/markdown/MarkdownSyntax.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace inkslate::MarkdownSyntax {

char32_t codePointAt(std::u16string_view text, std::size_t index, std::size_t* length) {
    char16_t c = text[index];
    if (c >= 0xD800 && c <= 0xDBFF && index + 1 < text.size() && text[index + 1] >= 0xDC00 &&
        text[index + 1] <= 0xDFFF) {
        if (length) *length = 2;
        // Each surrogate gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[index + 1] - 0xDC00);
    }
    // An unpaired surrogate comes back as its own value with length 1, so a caller stepping by
    // length still advances.
    if (length) *length = 1;
    return c;
}

// The index must be at least 1, since the unit before it is read unconditionally.
char32_t codePointBefore(std::u16string_view text, std::size_t index, std::size_t* length) {
    if (index >= 2 && text[index - 1] >= 0xDC00 && text[index - 1] <= 0xDFFF && text[index - 2] >= 0xD800 &&
        text[index - 2] <= 0xDBFF)
        return codePointAt(text, index - 2, length);
    if (length) *length = 1;
    return text[index - 1];
}

char32_t baseBefore(std::u16string_view text, std::size_t index) {
    std::size_t length = 1;
    char32_t c = codePointBefore(text, index, &length);
    // Stops at the first code point, so text that starts with a combining mark yields that mark.
    while (index > length && (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0) {
        index -= length;
        c = codePointBefore(text, index, &length);
    }
    return c;
}

bool isLetterOrNumber(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool beginsCharacterReference(std::u16string_view text, std::size_t index) {
    std::size_t i = index + 1;
    if (i < text.size() && text[i] == u'#') ++i;
    std::size_t first = i;
    auto asciiAlnum = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    while (i < text.size() && asciiAlnum(text[i])) ++i;
    // Names are not looked up: "&foo;" and "&#x1F;" match, "&;" and "&#;" do not.
    return i > first && i < text.size() && text[i] == u';';
}

std::u16string characterReference(char32_t c) {
    std::u16string out = u"&#";
    for (char ch : std::to_string(static_cast<unsigned long>(c))) out += static_cast<char16_t>(ch);
    out += u';';
    return out;
}


}  // namespace inkslate::MarkdownSyntax
