#include "core/notes/TextEquality.h"

#include <algorithm>

#include "platform/UnicodeText.h"
#include "platform/Utf.h"

namespace inkslate {

bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    auto ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // ASCII has no canonical equivalents but itself, so the byte comparison was the answer.
    if (ascii(a) && ascii(b)) return false;
    return UnicodeText::canonicallyEqual(utf16(a), utf16(b));
}

}  // namespace inkslate
