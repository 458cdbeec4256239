#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/TextDigest.h"

namespace inkslate {

// What searching one note's Markdown needs, read once so that searches can scan it again
// without reading Markdown: the folded forms of its plain paragraphs and where each ends. The
// plain text itself is not kept (it is read again for the few notes that make an answer), nor
// the Markdown: its length and a digest of it recognise a changed note. Many are held at once,
// so a folded text whose units all lie below U+0100 (most notes) is held one byte per unit: it
// is then narrow.
class NoteSearchText {
public:
    // Reads the plain paragraphs of markdown (as MarkdownCodec::plainParagraphs gives them),
    // replacing whatever was held.
    void read(std::string_view markdown);
    // Forgets what was read.
    void clear();
    bool isRead() const { return read_; }
    // Whether this holds what reading this Markdown gives: its length and digest are those of
    // the Markdown it was read from.
    bool isReadFrom(std::string_view markdown) const {
        return read_ && sourceLength_ == markdown.size() && sourceDigest_ == TextDigest::of(markdown);
    }

    std::size_t paragraphCount() const { return foldedEnds_.size(); }
    // Every paragraph's folded form, joined in order without separators: with narrow texts
    // each unit as one byte in narrowFolded, else in wideFolded (the other one is empty).
    bool isNarrow() const { return narrow_; }
    std::string_view narrowFolded() const { return narrowFolded_; }
    std::u16string_view wideFolded() const { return wideFolded_; }
    // Where a paragraph's folded form ends in the joined folded text.
    std::size_t foldedEnd(std::size_t paragraph) const { return foldedEnds_[paragraph]; }
    // Whether there is such a paragraph and its folded form is exactly folded.
    bool foldedEquals(std::size_t paragraph, std::u16string_view folded) const;

private:
    bool read_ = false;
    bool narrow_ = false;
    std::size_t sourceLength_ = 0;
    TextDigest sourceDigest_;
    std::string narrowFolded_;
    std::u16string wideFolded_;
    std::vector<std::size_t> foldedEnds_;
};

}  // namespace inkslate
