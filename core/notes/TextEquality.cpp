#include "core/notes/TextEquality.h"

#include <algorithm>

#include <unicode/normalizer2.h>

#include "platform/UnicodeText.h"
#include "platform/Utf.h"

namespace inkslate {

namespace {

bool isASCII(char c) { return static_cast<unsigned char>(c) < 0x80; }

bool allASCII(std::string_view text) { return std::all_of(text.begin(), text.end(), isASCII); }

// Whether an ASCII character starts at `at` (or the text ends there). An ASCII character is a
// starter that decomposes to itself, so canonical decomposition and reordering never reach
// across it: the decomposition of a text cut there is that of the two parts joined.
bool cutsCleanly(std::string_view text, std::size_t at) { return at == text.size() || isASCII(text[at]); }

bool isNFC(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    const bool normalized = nfc->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && normalized;
}

}  // namespace

bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII has no canonical equivalents but itself, so the byte comparison was the answer.
    if (allASCII(a) && allASCII(b)) return false;
    // A canonically equivalent text has a single composed form: two different texts that are
    // both in it are not equivalent. Most text is, and the check is one quick pass.
    constexpr auto maxICULength = static_cast<std::size_t>(INT32_MAX);
    if (a.size() < maxICULength && b.size() < maxICULength && isNFC(a) && isNFC(b)) return false;

    // Only the part between the shared start and the shared end can differ after decomposition,
    // when both are cut where an ASCII character begins.
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t start = 0;
    while (start < shorter && a[start] == b[start]) ++start;
    while (start > 0 && !(cutsCleanly(a, start) && cutsCleanly(b, start))) --start;
    std::size_t end = 0;
    while (end < shorter - start && a[a.size() - 1 - end] == b[b.size() - 1 - end]) ++end;
    while (end > 0 && !isASCII(a[a.size() - end])) --end;
    const std::string_view middleA = a.substr(start, a.size() - start - end);
    const std::string_view middleB = b.substr(start, b.size() - start - end);
    if (allASCII(middleA) && allASCII(middleB)) return false;
    return UnicodeText::canonicallyEqual(utf16(middleA), utf16(middleB));
}

}  // namespace inkslate
