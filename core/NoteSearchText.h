#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace inkslate {

// The plain paragraphs of one note's Markdown and their folded forms, read once so that
// searches can scan them again without reading Markdown; remembers the exact Markdown it was
// read from, so that a changed note is recognised.
class NoteSearchText {
public:
    // Reads the plain paragraphs of markdown (as MarkdownCodec::plainParagraphs gives them),
    // replacing whatever was held.
    void read(std::string_view markdown);
    // Forgets what was read.
    void clear();
    bool isRead() const { return read_; }
    // Whether this holds what reading exactly this Markdown gives.
    bool isReadFrom(std::string_view markdown) const { return read_ && source_ == markdown; }

    std::size_t paragraphCount() const { return plainEnds_.size(); }
    std::u16string_view plain(std::size_t paragraph) const;
    std::u16string_view folded(std::size_t paragraph) const;
    // Every paragraph's folded form, joined in order without separators.
    std::u16string_view folded() const { return folded_; }
    // Where paragraph's folded form ends in folded().
    std::size_t foldedEnd(std::size_t paragraph) const { return foldedEnds_[paragraph]; }

private:
    bool read_ = false;
    std::string source_;
    std::u16string plain_;   // the plain paragraphs, joined
    std::u16string folded_;  // their folded forms, joined
    std::vector<std::size_t> plainEnds_;
    std::vector<std::size_t> foldedEnds_;
};

}  // namespace inkslate
