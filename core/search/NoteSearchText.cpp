#include "core/search/NoteSearchText.h"

#include <algorithm>

#include "core/search/FoldedText.h"
#include "core/markdown/MarkdownCodec.h"

namespace inkslate {

void NoteSearchText::read(const Note& note) {
    clear();
    const std::string_view markdown = note.markdown;
    // Paragraphs are folded as they are read and kept one byte per unit for as long as every
    // unit fits, so a long note is never held twice. (Folding works character by character,
    // so each paragraph folded alone is exactly its part of the whole.)
    narrow_ = true;
    // Room for the likely size up front (folded plain text is rarely longer than its
    // Markdown); the slack goes at the end.
    narrowFolded_.reserve(markdown.size());
    MarkdownCodec::forEachPlainParagraph(markdown, [&](std::size_t, std::u16string_view paragraph) {
        if (narrow_ && !FoldedText::appendFoldedNarrow(paragraph, narrowFolded_)) {
            // This paragraph does not fit: everything is held wide from here on.
            narrow_ = false;
            wideFolded_.reserve(markdown.size());
            wideFolded_.assign(narrowFolded_.begin(), narrowFolded_.end());
            for (std::size_t i = 0; i < narrowFolded_.size(); ++i)
                wideFolded_[i] = static_cast<unsigned char>(narrowFolded_[i]);
            std::string().swap(narrowFolded_);
        }
        if (!narrow_) FoldedText::appendFolded(paragraph, wideFolded_);
        foldedEnds_.push_back(narrow_ ? narrowFolded_.size() : wideFolded_.size());
        return true;
    });
    narrow_ ? bigrams_.add(std::string_view(narrowFolded_)) : bigrams_.add(std::u16string_view(wideFolded_));
    // Exact sizes: slack capacity would add up over many notes.
    narrowFolded_.shrink_to_fit();
    wideFolded_.shrink_to_fit();
    foldedEnds_.shrink_to_fit();
    sourceLength_ = markdown.size();
    sourceRevision_ = note.revision;
    sourceDigest_ = TextDigest::of(markdown);
    read_ = true;
}

void NoteSearchText::readWords(WordDictionary::Adding& adding) {
    if ((narrow_ ? narrowFolded_.size() : wideFolded_.size()) > wordsAtMost) {
        wordsLeftOut_ = true;
        return;
    }
    narrow_ ? words_.read(std::string_view(narrowFolded_), foldedEnds_, adding)
            : words_.read(std::u16string_view(wideFolded_), foldedEnds_, adding);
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
