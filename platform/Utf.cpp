/*
 * Converts between UTF-8 and UTF-16 by hand-written loops with a short path for ASCII, and checks
 * UTF-8 for well-formedness. ICU's macros do the multi-byte decoding and the surrogate arithmetic.
 * The conversions replace bad input and go on, so a caller that must refuse it has to ask
 * isValidUtf8 first.
 */
#include "platform/Utf.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace inkslate {

// Both conversions write into a buffer sized for the worst case and trim it afterwards: a
// UTF-8 byte never becomes more than one UTF-16 unit, and a UTF-16 unit never more than three
// UTF-8 bytes (a surrogate pair, two units, becomes four).
void appendUtf16(std::u16string& out, std::string_view utf8) {
    // What out already holds is kept; writing starts behind it.
    const std::size_t start = out.size();
    out.resize(start + utf8.size());
    char16_t* write = out.data() + start;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            *write++ = bytes[i++];
            continue;
        }
        UChar32 c;
        // The macro moves i past the bytes it consumed, so the loop has no increment of its own.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        if (c <= 0xFFFF) {
            *write++ = static_cast<char16_t>(c);
        } else {
            *write++ = static_cast<char16_t>(U16_LEAD(c));
            *write++ = static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
}

std::u16string utf16(std::string_view utf8) {
    std::u16string out;
    appendUtf16(out, utf8);
    return out;
}

std::string utf8(std::u16string_view utf16) {
    std::string out(utf16.size() * 3, '\0');
    char* write = out.data();
    std::size_t length = utf16.size();
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = utf16[i];
        if (c < 0x80) {
            *write++ = static_cast<char>(c);
            continue;
        }
        // A pair is joined into one code point and its second unit skipped: D83D DE00 becomes
        // U+1F600, written below as F0 9F 98 80.
        if (U16_IS_LEAD(c) && i + 1 < length && U16_IS_TRAIL(utf16[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(c, utf16[i + 1]);
            ++i;
        } else if (U16_IS_SURROGATE(c)) {
            // A surrogate without its partner has no UTF-8 form.
            c = 0xFFFD;
        }
        // The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3
        // A9.
        if (c < 0x800) {
            *write++ = static_cast<char>(0xC0 | (c >> 6));
            *write++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *write++ = static_cast<char>(0xE0 | (c >> 12));
            *write++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *write++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *write++ = static_cast<char>(0xF0 | (c >> 18));
            *write++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *write++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *write++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative value for ill-formed bytes, including overlong forms and
        // encoded surrogates.
        if (c < 0) return false;
    }
    return true;
}

}  // namespace inkslate
