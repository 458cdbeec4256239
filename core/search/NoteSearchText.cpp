#include "core/search/NoteSearchText.h"

#include <algorithm>

#include "core/search/FoldedText.h"
#include "core/markdown/MarkdownCodec.h"

namespace inkslate {

void NoteSearchText::read(std::string_view markdown) {
    clear();
    std::u16string folded;
    // Paragraphs are folded as they are read, so a long note is never held twice.
    MarkdownCodec::forEachPlainParagraph(markdown, [&](std::size_t, std::u16string_view paragraph) {
        // Folding works character by character, so each paragraph folded alone is exactly
        // its part of the whole.
        FoldedText::appendFolded(paragraph, folded);
        foldedEnds_.push_back(folded.size());
    });
    foldedEnds_.shrink_to_fit();
    sourceLength_ = markdown.size();
    sourceDigest_ = TextDigest::of(markdown);
    // Exact sizes: slack capacity would add up over many notes.
    narrow_ = std::all_of(folded.begin(), folded.end(), [](char16_t unit) { return unit < 0x100; });
    if (narrow_) {
        narrowFolded_.resize(folded.size());
        std::transform(folded.begin(), folded.end(), narrowFolded_.begin(), [](char16_t unit) { return static_cast<char>(unit); });
    } else {
        wideFolded_ = std::move(folded);
        wideFolded_.shrink_to_fit();
    }
    read_ = true;
}

void NoteSearchText::clear() {
    *this = NoteSearchText();
}

bool NoteSearchText::foldedEquals(std::size_t paragraph, std::u16string_view folded) const {
    if (paragraph >= foldedEnds_.size()) return false;
    std::size_t start = paragraph == 0 ? 0 : foldedEnds_[paragraph - 1];
    std::size_t length = foldedEnds_[paragraph] - start;
    if (folded.size() != length) return false;
    if (!narrow_) return wideFolded_.compare(start, length, folded) == 0;
    return std::equal(folded.begin(), folded.end(), narrowFolded_.begin() + static_cast<std::ptrdiff_t>(start),
                      [](char16_t wide, char narrow) { return wide == static_cast<unsigned char>(narrow); });
}

}  // namespace inkslate
