#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes/Note.h"
#include "core/search/BigramFilter.h"
#include "core/search/NoteWords.h"
#include "core/search/TextDigest.h"

namespace inkslate {

// What searching one note's Markdown needs, read once so that searches can scan it again
// without reading Markdown: the folded forms of its plain paragraphs and where each ends. The
// plain text itself is not kept (it is read again for the few notes that make an answer), nor
// the Markdown: its length and a digest of it recognise a changed note. Many are held at once,
// so a folded text whose units all lie below U+0100 (most notes) is held one byte per unit: it
// is then narrow.
class alignas(64) NoteSearchText {
public:
    // Reads the plain paragraphs of the note's Markdown (as MarkdownCodec::plainParagraphs
    // gives them), replacing whatever was held.
    void read(const Note& note);
    // Reads the words of what was read, adding them to a dictionary. Searches read words only
    // for notes they find held already, so that a first search reads no more than it must.
    // The words of a note whose folded text is longer than wordsAtMost units are not kept:
    // one scan of it costs less than a millisecond anyway, and its words would take room in
    // proportion while being read.
    void readWords(WordDictionary::Adding& adding);
    static constexpr std::size_t wordsAtMost = std::size_t{1} << 20;
    // Whether the words are still to be read: not read, and not left out for the note's size.
    bool wantsWords() const { return read_ && !words_.isRead() && !wordsLeftOut_; }
    // Forgets what was read.
    void clear();
    bool isRead() const { return read_; }
    // Whether this holds what reading the note's Markdown gives: it was read from the same
    // revision of the note, or from Markdown of the same length and digest (a copy of the
    // text under another revision, which is then remembered). Only a changed or new note
    // costs a digest of its text.
    bool isReadFrom(const Note& note) {
        if (!read_ || sourceLength_ != note.markdown.size()) return false;
        if (holdsRevision(note)) return true;
        if (!(sourceDigest_ == TextDigest::of(note.markdown))) return false;
        sourceRevision_ = note.revision;
        return true;
    }

    // Whether this was read from the note's revision (or is known to hold what it gives): the
    // cheap part of isReadFrom, which costs no digest.
    bool holdsRevision(const Note& note) const {
        return read_ && sourceLength_ == note.markdown.size() && sourceRevision_ == note.revision;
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
    // The pairs of units the joined folded text holds.
    const BigramFilter& bigrams() const { return bigrams_; }
    // The words of the paragraphs, when they were read.
    const NoteWords& words() const { return words_; }
    NoteWords& words() { return words_; }
    // The bytes held for this note, beyond the object itself.
    std::size_t bytesHeld() const {
        return narrowFolded_.capacity() + 2 * wideFolded_.capacity() + foldedEnds_.capacity() * sizeof(std::size_t) +
               words_.bytesHeld();
    }

    // Asks the processor to fetch what telling whether this holds a note's revision, and
    // searching its words, read first.
    void prefetch() const { __builtin_prefetch(this); }

private:
    // What a search of every note reads of each comes first, in one cache line.
    bool read_ = false;
    bool narrow_ = false;
    bool wordsLeftOut_ = false;
    std::size_t sourceLength_ = 0;
    std::uint64_t sourceRevision_ = 0;  // no note has revision 0
    NoteWords words_;
    TextDigest sourceDigest_;
    std::string narrowFolded_;
    std::u16string wideFolded_;
    std::vector<std::size_t> foldedEnds_;
    BigramFilter bigrams_;
};

}  // namespace inkslate
