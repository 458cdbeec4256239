#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "core/notes/Note.h"
#include "core/search/NoteSearchText.h"
#include "core/search/WordDictionary.h"
#include "platform/Uuid.h"

namespace inkslate {

// What searches over the same notes keep between calls: each note's folded paragraphs and
// their words, keyed by note id and read again only when the note's Markdown differs from the
// one they were read from, and the dictionary of all those words. The search palette, which
// searches on every keystroke, keeps one.
// Used by one search at a time.
class SearchCache {
public:
    // Lines the held texts up with notes, position by position, matching them by note id, and
    // drops the texts of notes that are not given. A note whose id is new (or given twice)
    // gets an empty text. Texts are not checked against the notes' Markdown here.
    void align(const std::vector<Note>& notes);
    // How many notes the last align lined texts up with.
    std::size_t alignedCount() const { return ids_.size(); }
    // Whether the last align left the text of a note with this id at position.
    bool isAlignedAt(std::size_t position, const Uuid& id) const {
        return position < ids_.size() && ids_[position] == id;
    }
    // The text at position, as of the last align.
    NoteSearchText& text(std::size_t position) { return texts_[position]; }
    // How many notes' paragraphs are held.
    std::size_t heldCount() const;
    // The words of the held notes.
    WordDictionary& words() { return *words_; }
    // The bytes held for the notes' texts, their words and the dictionary; and for the words
    // and the dictionary alone.
    std::size_t bytesHeld() const;
    std::size_t wordBytesHeld() const;
    // Takes note that a search read the words of count notes; once many were read since and
    // settled tells that reading them is over for now, moves the words of every held note
    // into one block, in the notes' order, which searches then read straight through instead
    // of jumping from one note's own block to the next.
    void wordsRead(std::size_t count, bool settled);

    // The plain text of a paragraph of the note's present Markdown that the last answer
    // showed, or null: the palette's queries, one per keystroke, mostly show the same
    // paragraphs again, and the plain text of a paragraph is not held otherwise.
    const std::u16string* shownParagraph(const Note& note, std::size_t paragraph) const {
        auto found = shown_.find({note.revision, note.markdown.size(), paragraph});
        return found == shown_.end() ? nullptr : &found->second;
    }
    void clearShown() { shown_.clear(); }
    void keepShown(const Note& note, std::size_t paragraph, const std::u16string& text) {
        shown_.emplace(ShownKey{note.revision, note.markdown.size(), paragraph}, text);
    }

private:
    struct ShownKey {
        std::uint64_t revision;
        std::size_t length;  // of the Markdown
        std::size_t paragraph;
        auto operator<=>(const ShownKey&) const = default;
    };
    std::map<ShownKey, std::u16string> shown_;
    // Declared before the texts, which release their words into the dictionary, and read
    // their keys from the shared block, when they go.
    std::unique_ptr<WordDictionary> words_ = std::make_unique<WordDictionary>();
    std::unique_ptr<std::uint8_t[]> packedWords_;
    std::size_t readSincePacking_ = 0;
    std::vector<Uuid> ids_;
    std::vector<NoteSearchText> texts_;
};

}  // namespace inkslate
