/*
 * Folds case and drops accents, and maps ranges of the folded text back to the source. The
 * constructor and fold share foldCodePoint, so their outputs can be compared. The constructor also
 * records, for each folded unit, where its source code point begins and ends, which originalRange
 * reads.
 */
#include "core/FoldedText.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace inkslate {

namespace {

// Appends the folded form of one code point.
void foldCodePoint(UChar32 c, std::u16string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    static const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString decomposed;
    // False means the code point has no decomposition, so it stands for itself.
    if (!nfd || !nfd->getDecomposition(c, decomposed)) decomposed = icu::UnicodeString(c);
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 part = decomposed.char32At(i);
        i += U16_LENGTH(part);
        // U+00E9 decomposes to e and U+0301, leaving e; a mark on its own folds to nothing.
        if (u_charType(part) == U_NON_SPACING_MARK) continue;
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, part);
        // Full case folding can lengthen text: U+00DF becomes "ss".
        UChar folded[8];
        status = U_ZERO_ERROR;
        int32_t length = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) {
            out.append(reinterpret_cast<const char16_t*>(source), static_cast<std::size_t>(sourceLength));
        } else {
            out.append(reinterpret_cast<const char16_t*>(folded), static_cast<std::size_t>(length));
        }
    }
}

}  // namespace

FoldedText::FoldedText(std::u16string_view text) : length_(text.size()) {
    folded_.reserve(text.size());
    start_.reserve(text.size());
    end_.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t begin = i;
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        std::size_t before = folded_.size();
        foldCodePoint(c, folded_);
        // Repeating the offsets for each unit added keeps the three arrays the same length.
        start_.insert(start_.end(), folded_.size() - before, static_cast<std::uint32_t>(begin));
        end_.insert(end_.end(), folded_.size() - before, static_cast<std::uint32_t>(i));
    }
}

// Needs start < end <= the folded length, as both start and end - 1 are used as indexes.
TextRange FoldedText::originalRange(std::size_t start, std::size_t end) const {
    std::size_t from = start_[start];
    // Marks dropped after the last matched character belong to it.
    std::size_t to = end < folded_.size() ? start_[end] : length_;
    // A range may stop inside one code point's expansion: for the first s of U+00DF, start_[1] is
    // 0, so the end rises to 1.
    if (to < end_[end - 1]) to = end_[end - 1];
    return {from, to - from};
}

std::u16string FoldedText::fold(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        foldCodePoint(c, out);
    }
    return out;
}

}  // namespace inkslate
