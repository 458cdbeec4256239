#include "app/editor/TextStorage.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QTextBlock>

#include "app/editor/FormatAttributes.h"
#include "core/markdown/BlockKeys.h"
#include "platform/Check.h"

namespace inkslate {
namespace {

// Characters that QTextCursor::insertText would turn into paragraph or frame boundaries,
// and the private-use characters that stand in for them inside the document. A stand-in is
// only one where its character format says so, so a note that holds the private-use
// character itself keeps it.
constexpr std::pair<char16_t, char16_t> standIns[] = {
    {u'\r', u'\uF80D'}, {u'\u2029', u'\uF829'}, {u'\uFDD0', u'\uF8D0'}, {u'\uFDD1', u'\uF8D1'}};

// The format property that marks a stand-in, holding the character it stands for. Below the
// attribute properties, so it is never read as an attribute.
constexpr int standInProperty = QTextFormat::UserProperty + 1;

std::optional<char16_t> standInFor(char16_t c) {
    for (auto [model, stand] : standIns) {
        if (c == model) return stand;
    }
    return std::nullopt;
}

// The character the document character c at a position with format stands for.
char16_t modelCharacter(char16_t c, const QTextCharFormat& format) {
    if (!format.hasProperty(standInProperty)) return c;
    const auto model = static_cast<char16_t>(format.intProperty(standInProperty));
    // The mark alone does not decide, as other text can come to carry the same format. Under a
    // mark of 0x0D, U+F80D reads as a carriage return, while a letter x stays x.
    return standInFor(model) == c ? model : c;
}

Attributes blockAttributes(const QTextBlock& block) {
    return formatattributes::attributes(block.blockFormat());
}

QTextBlock lastBlock(const QTextDocument& document) { return document.lastBlock(); }

// The formats of the attribute sets seen last: a long text repeats a few sets from paragraph
// to paragraph, and building a format from its attributes costs more than finding it here.
template <typename Format>
class RecentFormats {
public:
    explicit RecentFormats(Format (*make)(const Attributes&)) : make_(make) {}

    // The reference holds until the next call, which may erase or move entries. The search starts
    // at the newest entry, as neighbouring pieces tend to repeat it.
    const Format& operator()(const Attributes& attributes) {
        for (std::size_t i = entries_.size(); i-- > 0;) {
            if (entries_[i].first == attributes) return entries_[i].second;
        }
        // When full, the entry added first goes, however recently it was used.
        if (entries_.size() == capacity) entries_.erase(entries_.begin());
        return entries_.emplace_back(attributes, make_(attributes)).second;
    }

private:
    static constexpr std::size_t capacity = 16;
    Format (*make_)(const Attributes&);
    std::vector<std::pair<Attributes, Format>> entries_;
};

}  // namespace

bool TextStorage::isBlockKey(std::string_view key) {
    return std::find(BlockKeys::all.begin(), BlockKeys::all.end(), key) != BlockKeys::all.end();
}

// Leaves out block keys, as blockFormat leaves out the others, so callers can hand the same full
// attribute set to both.
QTextCharFormat TextStorage::charFormat(const Attributes& attributes) {
    QTextCharFormat format;
    Attributes inlineOnly;
    for (const auto& [key, value] : attributes) {
        if (!isBlockKey(key)) inlineOnly.emplace(key, value);
    }
    formatattributes::set(format, inlineOnly);
    return format;
}

QTextBlockFormat TextStorage::blockFormat(const Attributes& attributes) {
    QTextBlockFormat format;
    Attributes blockOnly;
    for (const auto& [key, value] : attributes) {
        if (isBlockKey(key)) blockOnly.emplace(key, value);
    }
    formatattributes::set(format, blockOnly);
    return format;
}

void TextStorage::clearStandIn(QTextCharFormat& format) { format.clearProperty(standInProperty); }

// The range is cut at the end of the text, and one starting there or later gives an empty string.
// What comes back has one character per document position, which attributedSubstring relies on to
// cut it by offset.
std::u16string TextStorage::string(TextRange range) const {
    const std::size_t end = std::min(range.end(), length());
    if (range.location >= end) return {};
    std::u16string result;
    result.reserve(end - range.location);
    for (QTextBlock block = document_->findBlock(static_cast<int>(range.location));
         block.isValid() && static_cast<std::size_t>(block.position()) < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const auto from = static_cast<std::size_t>(fragment.position());
            const auto to = from + static_cast<std::size_t>(fragment.length());
            if (to <= range.location || from >= end) continue;
            const QString text = fragment.text();
            const QTextCharFormat format = fragment.charFormat();
            const std::size_t first = std::max(from, range.location), last = std::min(to, end);
            // A fragment without a stand-in is its own characters: taken as one run.
            if (!format.hasProperty(standInProperty)) {
                result.append(reinterpret_cast<const char16_t*>(text.utf16()) + (first - from), last - first);
                continue;
            }
            for (std::size_t i = first; i < last; ++i)
                result.push_back(modelCharacter(text[static_cast<qsizetype>(i - from)].unicode(), format));
        }
        // A block's length counts its separator: a block at position 5 with three characters has
        // length 4 and its separator at 8. The last block's separator is not part of the text and
        // is passed over.
        const auto separator = static_cast<std::size_t>(block.position() + block.length() - 1);
        if (block.next().isValid() && separator >= range.location && separator < end) result.push_back(u'\n');
    }
    return result;
}

std::size_t TextStorage::length() const {
    // Qt counts the closing separator too, so an empty document has a character count of 1 and a
    // length of 0.
    return static_cast<std::size_t>(document_->characterCount() - 1);
}

std::u16string TextStorage::string() const { return string({0, length()}); }

char16_t TextStorage::character(std::size_t index) const {
    // Past the end the string below would be empty, and front() on it is undefined.
    INKSLATE_CHECK(index < length(), "character index past the end of the text");
    return string({index, 1}).front();
}

// The range takes in the paragraph's newline, if it has one. In "ab\ncd", indexes 0 to 2 give {0,
// 3} and index 3 gives {3, 2}; an index past the end counts as the end and gives the last
// paragraph.
TextRange TextStorage::paragraphRange(std::size_t index) const {
    QTextBlock block = document_->findBlock(static_cast<int>(std::min(index, length())));
    if (!block.isValid()) block = lastBlock(*document_);
    const auto start = static_cast<std::size_t>(block.position());
    auto size = static_cast<std::size_t>(block.length());
    if (!block.next().isValid()) size -= 1;  // the document's closing separator is not text
    return {start, size};
}

TextRange TextStorage::paragraphRange(TextRange range) const {
    const TextRange first = paragraphRange(range.location);
    if (range.length == 0) return first;
    // Asks for the last character inside the range, so that a range ending just after a newline
    // does not take in the next paragraph: {0, 3} in "ab\ncd" stays {0, 3}.
    const TextRange last = paragraphRange(range.end() - 1);
    return {first.location, last.end() - first.location};
}

BlockInfo TextStorage::blockInfo(std::size_t index) const {
    const std::size_t size = length();
    if (size == 0) return {};
    const QTextBlock last = lastBlock(*document_);
    const bool endsWithNewline = last.length() == 1 && last.previous().isValid();
    // At the end of "ab\n" the caret is in an empty last paragraph, which answers with a default
    // BlockInfo whatever its format holds. At the end of "ab", index 2 is brought back to 1 and
    // answers for that paragraph.
    if (index >= size && endsWithNewline) return {};
    return BlockInfo(blockAttributes(document_->findBlock(static_cast<int>(std::min(index, size - 1)))));
}

Attributes TextStorage::attributes(std::size_t index) const {
    Attributes result;
    forEachSegment({index, 1}, [&](TextRange, const QTextCharFormat& format) {
        result = formatattributes::attributes(format);
    });
    // Block attributes are put in second, so they win over a character attribute of the same key.
    // At index length() no segment was reported, and the result holds block attributes alone.
    const Attributes block = blockAttributes(document_->findBlock(static_cast<int>(index)));
    for (const auto& [key, value] : block) result.insert_or_assign(key, value);
    return result;
}

// Reports the range as pieces of one character format each, cut to the range, with separators as
// pieces of their own: "ab\ncd" gives {0, 2}, {2, 1} and {3, 2}. The body must not change the
// document, as the walk goes on over its fragments afterwards.
void TextStorage::forEachSegment(TextRange range,
                                 const std::function<void(TextRange, const QTextCharFormat&)>& body) const {
    const std::size_t end = std::min(range.end(), length());
    if (range.location >= end) return;
    for (QTextBlock block = document_->findBlock(static_cast<int>(range.location));
         block.isValid() && static_cast<std::size_t>(block.position()) < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const auto from = std::max(static_cast<std::size_t>(fragment.position()), range.location);
            const auto to = std::min(static_cast<std::size_t>(fragment.position() + fragment.length()), end);
            if (from < to) body({from, to - from}, fragment.charFormat());
        }
        // The character format given to insertBlock belongs to the separator, and Qt reads it back
        // as the charFormat of the block that follows.
        const QTextBlock next = block.next();
        const auto separator = static_cast<std::size_t>(block.position() + block.length() - 1);
        if (next.isValid() && separator >= range.location && separator < end)
            body({separator, 1}, next.charFormat());
    }
}

// Neighbouring runs may carry equal attributes; they are not joined. A separator takes its block
// attributes from the paragraph it closes, though its character format is read from the next
// block. The attributes handed to body last until this method returns.
void TextStorage::enumerateRuns(TextRange range,
                                const std::function<void(const Attributes&, TextRange)>& body) const {
    const std::size_t end = std::min(range.end(), length());
    if (range.location >= end) return;
    // A long note holds few formats in many fragments: each pair of character and block format
    // is read into attributes once.
    std::map<std::pair<int, int>, Attributes> read;
    // Takes the format as a callable, so that it is built just when the pair is new. The
    // references stay good while further pairs are added, because a std::map does not move its
    // entries.
    const auto attributesOf = [&](int charFormat, const QTextBlock& block, const auto& format) -> const Attributes& {
        auto [found, added] = read.try_emplace({charFormat, block.blockFormatIndex()});
        if (added) {
            found->second = formatattributes::attributes(format());
            for (const auto& [key, value] : blockAttributes(block)) found->second.insert_or_assign(key, value);
        }
        return found->second;
    };
    for (QTextBlock block = document_->findBlock(static_cast<int>(range.location));
         block.isValid() && static_cast<std::size_t>(block.position()) < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const auto from = std::max(static_cast<std::size_t>(fragment.position()), range.location);
            const auto to = std::min(static_cast<std::size_t>(fragment.position() + fragment.length()), end);
            if (from < to)
                body(attributesOf(fragment.charFormatIndex(), block, [&] { return fragment.charFormat(); }), {from, to - from});
        }
        // The separator is the block's last character, in the next block's character format.
        const QTextBlock next = block.next();
        const auto separator = static_cast<std::size_t>(block.position() + block.length() - 1);
        if (next.isValid() && separator >= range.location && separator < end)
            body(attributesOf(next.charFormatIndex(), block, [&] { return next.charFormat(); }), {separator, 1});
    }
}

AttributedString TextStorage::attributedSubstring(TextRange range) const {
    AttributedString result;
    const std::u16string text = string(range);
    enumerateRuns(range, [&](const Attributes& attributes, TextRange run) {
        result.append(std::u16string_view(text).substr(run.location - range.location, run.length), attributes);
    });
    return result;
}

void TextStorage::setDocument(QTextDocument& document) {
    // The document is not owned. The old cursor is bound to the previous document, so it is
    // dropped and beginEditing makes another. Between beginEditing and endEditing this would leave
    // the previous document's edit block open.
    document_ = &document;
    editCursor_ = QTextCursor();
}

void TextStorage::beginEditing() {
    if (editCursor_.isNull()) editCursor_ = QTextCursor(document_);
    // Qt counts nested edit blocks for the whole document, so the blocks that replaceCharacters
    // and setBlock open with their own cursors become part of this one. Each call needs its
    // endEditing.
    editCursor_.beginEditBlock();
}

void TextStorage::endEditing() { editCursor_.endEditBlock(); }

void TextStorage::replaceCharacters(TextRange range, const AttributedString& text) {
    replaceCharacters(range, [&](const PieceSink& sink) {
        const std::u16string& chars = text.string();
        text.enumerateRuns({0, chars.size()}, [&](const Attributes& attributes, TextRange run) {
            sink(std::u16string_view(chars).substr(run.location, run.length), attributes);
        });
    });
}

// The old text is gone by the time produce runs, so produce must not read it from this storage.
// Empty pieces are skipped, and when nothing else comes the call is a plain removal.
void TextStorage::replaceCharacters(TextRange range, const std::function<void(const PieceSink&)>& produce) {
    const std::size_t end = std::min(range.end(), length());
    // Read before the removal, which can merge the paragraph the range ends in with the one it
    // starts in. If the new text ends with a newline, the rest of that paragraph gets this format
    // back: "ab\n" put in before "cd" leaves "cd" its own block.
    const QTextBlockFormat afterFormat = document_->findBlock(static_cast<int>(end)).blockFormat();

    QTextCursor cursor(document_);
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(std::min(range.location, end)));
    cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    if (cursor.hasSelection()) cursor.removeSelectedText();

    RecentFormats<QTextCharFormat> charFormats(&TextStorage::charFormat);
    RecentFormats<QTextBlockFormat> blockFormats(&TextStorage::blockFormat);
    bool first = true;
    // A newline waits for the first character after it, whose block the next paragraph takes:
    // the character format of the separator it becomes.
    std::optional<QTextCharFormat> pendingNewline;
    produce([&](std::u16string_view chars, const Attributes& attributes) {
        if (chars.empty()) return;
        // Text put in at a paragraph's start gives that paragraph its block; put in further along,
        // it leaves the block alone. Inserting "x\ny" in the middle of "abcd" makes "abx" with the
        // old block and "ycd" with the new one.
        if (first && cursor.atBlockStart()) cursor.setBlockFormat(blockFormats(attributes));
        first = false;
        if (pendingNewline) {
            cursor.insertBlock(blockFormats(attributes), *pendingNewline);
            pendingNewline.reset();
        }
        // The reference lasts through the loop, since blockFormats is a separate cache and
        // charFormats is not called again until the next piece.
        const QTextCharFormat& format = charFormats(attributes);
        std::size_t start = 0;
        // Runs one step past the end to flush the last stretch. For "a\nb\n" it inserts "a", a
        // block and "b", and leaves the final newline pending, as the block after it is not known
        // yet.
        for (std::size_t i = 0; i <= chars.size(); ++i) {
            if (i < chars.size() && chars[i] != u'\n') continue;
            if (i > start) insertText(cursor, chars.substr(start, i - start), format);
            if (i + 1 == chars.size()) {
                pendingNewline = format;
            } else if (i < chars.size()) {
                cursor.insertBlock(blockFormats(attributes), format);
            }
            start = i + 1;
        }
    });
    if (pendingNewline) cursor.insertBlock(afterFormat, *pendingNewline);
    cursor.endEditBlock();
}

void TextStorage::insertText(QTextCursor& cursor, std::u16string_view text, const QTextCharFormat& format) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const std::optional<char16_t> stand = i < text.size() ? standInFor(text[i]) : std::nullopt;
        if (i < text.size() && !stand) continue;
        if (i > start) {
            const std::u16string_view part = text.substr(start, i - start);
            // The document copies the characters: no string of their own is needed.
            cursor.insertText(QString::fromRawData(reinterpret_cast<const QChar*>(part.data()),
                                                   static_cast<qsizetype>(part.size())),
                              format);
        }
        if (stand) {
            QTextCharFormat marked = format;
            marked.setProperty(standInProperty, static_cast<int>(text[i]));
            cursor.insertText(QString(QChar(*stand)), marked);
        }
        start = i + 1;
    }
}

void TextStorage::setBlock(TextRange range, const Attributes& block) {
    const QTextBlockFormat wanted = blockFormat(block);
    // Taken from the finished block format, so that inline keys in block have already been left
    // out.
    const Attributes wantedAttributes = formatattributes::attributes(wanted);
    const TextRange paragraphs = paragraphRange(range);
    std::vector<std::pair<int, QTextBlockFormat>> changes;
    for (QTextBlock b = document_->findBlock(static_cast<int>(paragraphs.location)); b.isValid();
         b = b.next()) {
        // The first test lets the paragraph at the start through even when it is empty: after
        // "ab\n" the last paragraph is {3, 0}, whose position already equals its end.
        if (static_cast<std::size_t>(b.position()) > paragraphs.location &&
            static_cast<std::size_t>(b.position()) >= paragraphs.end())
            break;
        QTextBlockFormat format = b.blockFormat();
        formatattributes::clear(format);
        formatattributes::set(format, wantedAttributes);
        if (format != b.blockFormat()) changes.emplace_back(b.position(), format);
    }
    // Paragraphs that have the wanted format were not collected, so setting a block again adds no
    // undo step.
    if (changes.empty()) return;
    QTextCursor cursor(document_);
    cursor.beginEditBlock();
    for (const auto& [position, format] : changes) {
        cursor.setPosition(position);
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

// Replaces the whole format, so callers pass the segment's old format with their change made in
// it.
void TextStorage::setSegmentFormat(TextRange segment, const QTextCharFormat& format) {
    QTextCursor cursor(document_);
    cursor.setPosition(static_cast<int>(segment.location));
    cursor.setPosition(static_cast<int>(segment.end()), QTextCursor::KeepAnchor);
    cursor.setCharFormat(format);
}

// An empty range still sets block keys on its paragraph, while character keys find no segment to
// go on. The segments collected here stay valid through the block changes, which move no
// characters.
void TextStorage::addAttributes(const Attributes& attributes, TextRange range) {
    Attributes blockKeys, charKeys;
    for (const auto& [key, value] : attributes) (isBlockKey(key) ? blockKeys : charKeys).emplace(key, value);
    std::vector<std::pair<TextRange, QTextCharFormat>> changes;
    if (!charKeys.empty()) {
        forEachSegment(range, [&](TextRange segment, const QTextCharFormat& format) {
            QTextCharFormat updated = format;
            formatattributes::set(updated, charKeys);
            if (updated != format) changes.emplace_back(segment, updated);
        });
    }
    beginEditing();
    if (!blockKeys.empty()) {
        const TextRange paragraphs = paragraphRange(range);
        for (std::size_t p = paragraphs.location; p < std::max(paragraphs.end(), paragraphs.location + 1);) {
            const TextRange paragraph = paragraphRange(p);
            // setBlock replaces a paragraph's block attributes, so the ones it already has are
            // merged in first.
            Attributes merged = blockAttributes(document_->findBlock(static_cast<int>(p)));
            for (const auto& [key, value] : blockKeys) merged.insert_or_assign(key, value);
            setBlock(paragraph, merged);
            // Just the last paragraph can have length 0, any other having its newline. Its end is
            // p itself, and the loop would not move on.
            if (paragraph.length == 0) break;
            p = paragraph.end();
        }
    }
    for (const auto& [segment, format] : changes) setSegmentFormat(segment, format);
    endEditing();
}

void TextStorage::removeAttribute(std::string_view key, TextRange range) {
    // Block keys are left as they are; they are not stored in character formats.
    if (isBlockKey(key)) return;
    const int id = formatattributes::propertyId(key);
    std::vector<std::pair<TextRange, QTextCharFormat>> changes;
    forEachSegment(range, [&](TextRange segment, const QTextCharFormat& format) {
        if (!format.hasProperty(id)) return;
        QTextCharFormat updated = format;
        updated.clearProperty(id);
        // Once no attachment is left among the attributes, the object type goes too, or Qt would
        // go on treating the character as an inline object.
        if (updated.objectType() == formatattributes::imageObjectType &&
            !std::ranges::any_of(formatattributes::attributes(updated), [](const auto& entry) {
                return std::holds_alternative<Attachment>(entry.second);
            }))
            updated.clearProperty(QTextFormat::ObjectType);
        changes.emplace_back(segment, updated);
    });
    // Nothing carried the attribute, so no edit block is opened.
    if (changes.empty()) return;
    beginEditing();
    for (const auto& [segment, format] : changes) setSegmentFormat(segment, format);
    endEditing();
}

}  // namespace inkslate
