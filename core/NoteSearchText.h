#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace inkslate {

// The plain paragraphs of one note's Markdown and their folded forms, read once so that
// searches can scan them again without reading Markdown; remembers the exact Markdown it was
// read from, so that a changed note is recognised. Many are held at once, so a text whose
// units all lie below U+0100 (most notes) is held one byte per unit: it is then narrow.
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
    // The plain text of a paragraph.
    std::u16string plain(std::size_t paragraph) const;
    // Every paragraph's folded form, joined in order without separators: with narrow texts
    // each unit as one byte in narrowFolded, else in wideFolded (the other one is empty).
    bool isNarrow() const { return narrow_; }
    std::string_view narrowFolded() const { return narrowFolded_; }
    std::u16string_view wideFolded() const { return wideFolded_; }
    // Where a paragraph's folded form ends in the joined folded text.
    std::size_t foldedEnd(std::size_t paragraph) const { return foldedEnds_[paragraph]; }

private:
    bool read_ = false;
    bool narrow_ = false;
    std::string source_;
    // The plain paragraphs, joined, and their folded forms, joined: narrow or wide.
    std::string narrowPlain_;
    std::string narrowFolded_;
    std::u16string widePlain_;
    std::u16string wideFolded_;
    std::vector<std::size_t> plainEnds_;
    std::vector<std::size_t> foldedEnds_;
};

}  // namespace inkslate
