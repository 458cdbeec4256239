#include "core/NoteSearchText.h"

#include "core/FoldedText.h"
#include "core/MarkdownCodec.h"

namespace inkslate {

void NoteSearchText::read(std::string_view markdown) {
    clear();
    std::vector<std::u16string> paragraphs = MarkdownCodec::plainParagraphs(markdown);
    std::size_t total = 0;
    for (const std::u16string& paragraph : paragraphs) total += paragraph.size();
    // Exact sizes: many notes are held at once, so slack capacity would add up.
    source_.assign(markdown);
    plain_.reserve(total);
    folded_.reserve(total);  // folding seldom changes a length; shrunk below when it did
    plainEnds_.reserve(paragraphs.size());
    foldedEnds_.reserve(paragraphs.size());
    for (const std::u16string& paragraph : paragraphs) {
        plain_ += paragraph;
        plainEnds_.push_back(plain_.size());
        // Folding works character by character, so each paragraph folded alone is exactly
        // its part of the whole.
        folded_ += FoldedText::fold(paragraph);
        foldedEnds_.push_back(folded_.size());
    }
    folded_.shrink_to_fit();
    read_ = true;
}

void NoteSearchText::clear() {
    read_ = false;
    std::string().swap(source_);
    std::u16string().swap(plain_);
    std::u16string().swap(folded_);
    std::vector<std::size_t>().swap(plainEnds_);
    std::vector<std::size_t>().swap(foldedEnds_);
}

std::u16string_view NoteSearchText::plain(std::size_t paragraph) const {
    std::size_t start = paragraph == 0 ? 0 : plainEnds_[paragraph - 1];
    return std::u16string_view(plain_).substr(start, plainEnds_[paragraph] - start);
}

std::u16string_view NoteSearchText::folded(std::size_t paragraph) const {
    std::size_t start = paragraph == 0 ? 0 : foldedEnds_[paragraph - 1];
    return std::u16string_view(folded_).substr(start, foldedEnds_[paragraph] - start);
}

}  // namespace inkslate
