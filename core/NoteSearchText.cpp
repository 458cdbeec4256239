/*
 * Turns a note's Markdown into plain paragraphs and their folded forms, each set joined into one
 * string with a list of end offsets to cut it apart again. read() fills everything, storing one
 * byte per unit when both joined texts allow it, and plain() uses the same flag to pick the string
 * it slices and widens.
 */
#include "core/NoteSearchText.h"

#include <algorithm>

#include "core/FoldedText.h"
#include "core/MarkdownCodec.h"

namespace inkslate {

namespace {

bool fitsNarrow(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x100; });
}

// Only for text that passed fitsNarrow: the cast would drop the high byte of a larger unit.
std::string narrowed(std::u16string_view text) {
    std::string out(text.size(), '\0');
    std::transform(text.begin(), text.end(), out.begin(), [](char16_t unit) { return static_cast<char>(unit); });
    return out;
}

}  // namespace

void NoteSearchText::read(std::string_view markdown) {
    clear();
    std::vector<std::u16string> paragraphs = MarkdownCodec::plainParagraphs(markdown);
    std::size_t total = 0;
    for (const std::u16string& paragraph : paragraphs) total += paragraph.size();
    std::u16string plain, folded;
    plain.reserve(total);
    folded.reserve(total);
    plainEnds_.reserve(paragraphs.size());
    foldedEnds_.reserve(paragraphs.size());
    // An empty paragraph still adds an end to both lists, so one index serves plain and folded
    // text alike.
    for (const std::u16string& paragraph : paragraphs) {
        plain += paragraph;
        plainEnds_.push_back(plain.size());
        // Folding works character by character, so each paragraph folded alone is exactly
        // its part of the whole.
        folded += FoldedText::fold(paragraph);
        foldedEnds_.push_back(folded.size());
    }
    // Exact sizes: slack capacity would add up over many notes.
    source_.assign(markdown);
    // One flag covers both texts, so a single unit of U+0100 or above in either makes both wide.
    narrow_ = fitsNarrow(plain) && fitsNarrow(folded);
    if (narrow_) {
        narrowPlain_ = narrowed(plain);
        narrowFolded_ = narrowed(folded);
    } else {
        widePlain_ = std::move(plain);
        wideFolded_ = std::move(folded);
        widePlain_.shrink_to_fit();
        wideFolded_.shrink_to_fit();
    }
    // Set last, so an exception on the way leaves the object unread.
    read_ = true;
}

void NoteSearchText::clear() {
    *this = NoteSearchText();
}

std::u16string NoteSearchText::plain(std::size_t paragraph) const {
    // Ends 2, 2, 5 mean paragraph 1 is empty (2 to 2) and paragraph 2 has three units from offset
    // 2. The index must be below paragraphCount().
    std::size_t start = paragraph == 0 ? 0 : plainEnds_[paragraph - 1];
    std::size_t length = plainEnds_[paragraph] - start;
    if (!narrow_) return widePlain_.substr(start, length);
    std::u16string out(length, u'\0');
    // The step through unsigned char keeps a byte such as 0xE9 at U+00E9; a signed char would
    // widen to U+FFE9.
    std::transform(narrowPlain_.begin() + static_cast<std::ptrdiff_t>(start),
                   narrowPlain_.begin() + static_cast<std::ptrdiff_t>(start + length), out.begin(),
                   [](char unit) { return static_cast<char16_t>(static_cast<unsigned char>(unit)); });
    return out;
}

}  // namespace inkslate
