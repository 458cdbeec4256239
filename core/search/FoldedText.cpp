/*
 * Brings text to the form that searches compare: a character is decomposed, its non-spacing marks
 * go and the rest is case-folded, so É and e both end as e. foldCodePoint does this through ICU,
 * and a table built from it on first use answers for the BMP, except for surrogates and folds too
 * long for an entry. Constructing an object also records where each folded unit came from, which
 * originalRange reads to map a match back. The static functions skip those maps but follow the
 * same rules, so the same well-formed text gives the same units through each of them.
 */
#include "core/search/FoldedText.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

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
    if (!nfd || !nfd->getDecomposition(c, decomposed)) decomposed = icu::UnicodeString(c);
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 part = decomposed.char32At(i);
        i += U16_LENGTH(part);
        if (u_charType(part) == U_NON_SPACING_MARK) continue;
        UChar source[2];
        int32_t sourceLength = 0;
        U16_APPEND_UNSAFE(source, sourceLength, part);
        UChar folded[8];
        // ICU calls return at once when status already holds a failure, so it is reset for each
        // part.
        status = U_ZERO_ERROR;
        int32_t length = u_strFoldCase(folded, 8, source, sourceLength, U_FOLD_CASE_DEFAULT, &status);
        if (U_FAILURE(status)) {
            out.append(reinterpret_cast<const char16_t*>(source), static_cast<std::size_t>(sourceLength));
        } else {
            out.append(reinterpret_cast<const char16_t*>(folded), static_cast<std::size_t>(length));
        }
    }
}

// The folded form of every BMP code point, made once: folding is then a table lookup.
struct FoldTable {
    // A length of 0 is a real answer (a combining mark on its own), 1 to 3 counts the units, and
    // 0xFF sends the reader to foldCodePoint.
    struct Entry {
        std::uint8_t length;
        char16_t units[3];
    };
    std::vector<Entry> entries;

    FoldTable() : entries(0x10000) {
        std::u16string folded;
        for (UChar32 c = 0; c < 0x10000; ++c) {
            // Their entries stay zero, which would read as folding to nothing, so lookups must
            // test for surrogates before they use the table.
            if (U16_IS_SURROGATE(c)) continue;
            folded.clear();
            foldCodePoint(c, folded);
            Entry& entry = entries[static_cast<std::size_t>(c)];
            if (folded.size() <= 3) {
                entry.length = static_cast<std::uint8_t>(folded.size());
                std::copy(folded.begin(), folded.end(), entry.units);
            } else {
                entry.length = 0xFF;  // longer than the table holds: fold on the spot
            }
        }
    }
};

// Built by the first caller; the language makes other threads wait for it, and it is only read
// afterwards.
const FoldTable& foldTable() {
    static const FoldTable table;
    return table;
}

// Appends the folded form of one code point, through the table where it can.
inline void foldFast(const FoldTable& table, UChar32 c, std::u16string& out) {
    if (c < 0x10000 && !U16_IS_SURROGATE(c)) {
        const FoldTable::Entry& entry = table.entries[static_cast<std::size_t>(c)];
        if (entry.length != 0xFF) {
            out.append(entry.units, entry.length);
            return;
        }
    }
    foldCodePoint(c, out);
}

}  // namespace

FoldedText::FoldedText(std::u16string_view text) : length_(text.size()) {
    const FoldTable& table = foldTable();
    folded_.reserve(text.size());
    start_.reserve(text.size());
    end_.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t begin = i;
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        std::size_t before = folded_.size();
        foldFast(table, c, folded_);
        // One character may give several units or none, and each of its units gets the same
        // bounds. For e, U+0301, a the result is ea with starts 0, 2 and ends 1, 3.
        start_.insert(start_.end(), folded_.size() - before, static_cast<std::uint32_t>(begin));
        end_.insert(end_.end(), folded_.size() - before, static_cast<std::uint32_t>(i));
    }
}

TextRange FoldedText::originalRange(std::size_t start, std::size_t end) const {
    std::size_t from = start_[start];
    // Marks dropped after the last matched character belong to it.
    std::size_t to = end < folded_.size() ? start_[end] : length_;
    // A match can end inside one character's units. ß folds to ss with starts 0, 0 and ends 1, 1,
    // so for [0, 1) the next start is 0 and the range would be empty; the end of the last matched
    // unit widens it to the whole ß.
    if (to < end_[end - 1]) to = end_[end - 1];
    return {from, to - from};
}

// The size of buffer is working room, not the length of the text: it is never shrunk, and old
// units stay behind the returned part. The answer points into buffer, so it holds only until
// buffer is next changed.
std::u16string_view FoldedText::fold(std::string_view utf8, std::u16string& buffer) {
    const FoldTable& table = foldTable();
    // A code point folds to at most as many units as its UTF-8 bytes, except for the rare
    // ones folded on the spot below, which grow the buffer.
    if (buffer.size() < utf8.size() + 8) buffer.resize(utf8.size() + 8);
    std::size_t used = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    auto length = static_cast<std::int32_t>(utf8.size());
    for (std::int32_t i = 0; i < length;) {
        std::uint8_t byte = bytes[i];
        if (byte < 0x80) {
            buffer[used++] = static_cast<char16_t>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
            ++i;
            continue;
        }
        std::int32_t begin = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        const FoldTable::Entry* entry = c < 0x10000 && !U16_IS_SURROGATE(c) ? &table.entries[static_cast<std::size_t>(c)] : nullptr;
        // Room was made for one unit per byte, so an entry is written unchecked only if it has no
        // more units than the bytes just read; U+FB03 takes three bytes and gives ffi.
        if (entry && entry->length != 0xFF && entry->length <= i - begin) {
            for (std::uint8_t k = 0; k < entry->length; ++k) buffer[used++] = entry->units[k];
        } else {
            std::u16string folded;
            foldCodePoint(c, folded);
            // Leaves a unit for each byte still to come, which keeps the unchecked writes above
            // within the buffer.
            std::size_t needed = used + folded.size() + static_cast<std::size_t>(length - i) + 8;
            if (buffer.size() < needed) buffer.resize(needed);
            for (char16_t unit : folded) buffer[used++] = unit;
        }
    }
    return std::u16string_view(buffer.data(), used);
}

std::u16string FoldedText::fold(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    appendFolded(text, out);
    return out;
}

void FoldedText::appendFolded(std::u16string_view text, std::u16string& out) {
    const FoldTable& table = foldTable();
    for (std::size_t i = 0; i < text.size();) {
        char16_t unit = text[i];
        if (unit < 0x80) {
            out.push_back(unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit);
            ++i;
            continue;
        }
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        foldFast(table, c, out);
    }
}

// The test is on folded units, not on the original: ő passes because it becomes o, while µ
// (U+00B5) fails because it folds to U+03BC.
bool FoldedText::appendFoldedNarrow(std::u16string_view text, std::string& out) {
    const FoldTable& table = foldTable();
    const std::size_t before = out.size();
    auto appendNarrow = [&](const char16_t* units, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            if (units[k] >= 0x100) return false;
            out.push_back(static_cast<char>(units[k]));
        }
        return true;
    };
    for (std::size_t i = 0; i < text.size();) {
        // A run of ASCII is written at once.
        std::size_t run = i;
        while (run < text.size() && text[run] < 0x80) ++run;
        if (run > i) {
            const std::size_t at = out.size();
            out.resize(at + run - i);
            char* written = out.data() + at;
            for (std::size_t k = i; k < run; ++k) {
                const char16_t unit = text[k];
                written[k - i] = static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit + 32 : unit);
            }
            i = run;
            continue;
        }
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        bool fits;
        if (c < 0x10000 && !U16_IS_SURROGATE(c) && table.entries[static_cast<std::size_t>(c)].length != 0xFF) {
            const FoldTable::Entry& entry = table.entries[static_cast<std::size_t>(c)];
            fits = appendNarrow(entry.units, entry.length);
        } else {
            std::u16string folded;
            foldCodePoint(c, folded);
            fits = appendNarrow(folded.data(), folded.size());
        }
        if (!fits) {
            // Earlier characters, and part of this one, may have been appended already.
            // NoteSearchText folds the same paragraph again in wide form, so anything left here
            // would appear twice.
            out.resize(before);
            return false;
        }
    }
    return true;
}

}  // namespace inkslate
