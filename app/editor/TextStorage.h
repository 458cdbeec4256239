#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "core/markdown/BlockInfo.h"
#include "platform/AttributedString.h"

namespace inkslate {

// The note's formatted text as the editor's rules see it: a UTF-16 text whose paragraphs end
// with U+000A, each character carrying attributes, over a QTextDocument where paragraphs are
// blocks. Block keys live in each block's format (so they are uniform over a paragraph by
// construction), the other attributes in character formats; the newline that ends a paragraph
// carries its block's keys and the character format of the separator after the block.
// Positions are the document's own, one per UTF-16 unit and one per separator.
//
// Characters that QTextDocument would take as paragraph or frame ends (a carriage return,
// U+2029, U+FDD0, U+FDD1) are stored as private-use stand-ins whose character format marks
// them, and read back as themselves; the same private-use characters without the mark are
// text like any other.
class TextStorage {
public:
    explicit TextStorage(QTextDocument& document) : document_(&document) {}

    QTextDocument& document() const { return *document_; }
    // From here on the text is that of document.
    void setDocument(QTextDocument& document);

    std::size_t length() const;
    bool empty() const { return length() == 0; }
    std::u16string string() const;
    // The characters of range, clipped to the text.
    std::u16string string(TextRange range) const;
    // The character at index (< length).
    char16_t character(std::size_t index) const;

    // The attributes of the character at index (< length).
    Attributes attributes(std::size_t index) const;
    // The paragraph around index, its newline included; index at or past the end gives the
    // last paragraph (empty when the text ends with a newline).
    TextRange paragraphRange(std::size_t index) const;
    // The paragraphs that range touches, from the first one's start to the last one's end.
    TextRange paragraphRange(TextRange range) const;
    // The block of the paragraph holding index, read as on any attributed text.
    BlockInfo blockInfo(std::size_t index) const;

    // Calls body for each stretch of one character format inside range, in text order: the
    // fragments of each paragraph, then its newline on its own.
    void enumerateRuns(TextRange range, const std::function<void(const Attributes&, TextRange)>& body) const;

    AttributedString attributedString() const { return attributedSubstring({0, length()}); }
    AttributedString attributedSubstring(TextRange range) const;

    // Edits. Each is one edit of the document; bracket several with beginEditing/endEditing to
    // make them one undo step. Values already in place are left alone, so a no-op adds no
    // undo step.
    void beginEditing();
    void endEditing();

    void setAttributedString(const AttributedString& text) { replaceCharacters({0, length()}, text); }
    // Replaces range with text. The paragraph that starts with the first inserted character,
    // and each paragraph after an inserted newline, takes the block of its first character.
    void replaceCharacters(TextRange range, const AttributedString& text);
    // Takes a piece of text with the attributes that stand over all of it.
    using PieceSink = std::function<void(std::u16string_view text, const Attributes& attributes)>;
    // The same with the text that produce hands to its sink piece by piece, in order, without
    // that text being built whole.
    void replaceCharacters(TextRange range, const std::function<void(const PieceSink&)>& produce);
    // Replaces the block keys of every paragraph that range touches with block.
    void setBlock(TextRange range, const Attributes& block);
    // Adds attributes over range: block keys go to the paragraphs it touches, the rest to the
    // characters.
    void addAttributes(const Attributes& attributes, TextRange range);
    // Removes a character attribute over range (block keys are replaced through setBlock).
    void removeAttribute(std::string_view key, TextRange range);

    // Whether key is one of the four paragraph keys.
    static bool isBlockKey(std::string_view key);
    // Character format and block format carrying attributes (block keys only in the latter).
    static QTextCharFormat charFormat(const Attributes& attributes);
    static QTextBlockFormat blockFormat(const Attributes& attributes);
    // Removes the mark that makes a character a stand-in (typed text must not inherit it).
    static void clearStandIn(QTextCharFormat& format);

private:
    // Calls body with each character-format stretch in range (see enumerateRuns) and its format.
    void forEachSegment(TextRange range,
                        const std::function<void(TextRange, const QTextCharFormat&)>& body) const;
    void setSegmentFormat(TextRange segment, const QTextCharFormat& format);
    // Inserts text without paragraph ends (stand-ins for the characters described above).
    static void insertText(QTextCursor& cursor, std::u16string_view text, const QTextCharFormat& format);

    QTextDocument* document_;
    QTextCursor editCursor_;
};

}  // namespace inkslate
