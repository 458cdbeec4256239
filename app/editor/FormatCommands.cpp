/*
 * Turns formatting commands into calls on a NoteTextView. An inline style changes stored text
 * inside performEdit() when there is a selection, and just the typing attributes when there is
 * none. The block commands pass the wanted type and an undo name to the view, while the horizontal
 * rule combines a newline, the block change and its completion in one performEdit().
 */
#include "app/editor/FormatCommands.h"

#include <QString>

#include "app/editor/BlockStyler.h"
#include "app/editor/NoteTextView.h"

namespace inkslate::FormatCommands {
namespace {

const QString formatName = QStringLiteral("Format");

// An absent key and a key that holds false both count as off.
bool carries(const Attributes& attributes, const char* key) {
    const bool* on = attributeAs<bool>(attributes, key);
    return on && *on;
}

bool everyRunCarries(const NoteTextView& view, TextRange range, const char* key) {
    // Starts as true, so a range without runs would count as carrying the style; both callers
    // therefore check first that the selection is not empty.
    bool all = true;
    view.textStorage().enumerateRuns(range, [&](const Attributes& attributes, TextRange) {
        if (!carries(attributes, key)) all = false;
    });
    return all;
}

QString capitalised(std::string_view raw) {
    QString name = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    return name;
}

}  // namespace

bool isStyleActive(const NoteTextView& view, InlineStyle style) {
    const TextRange selection = view.selectedRange();
    if (selection.length > 0) return everyRunCarries(view, selection, key(style));
    return carries(view.typingAttributes(), key(style));
}

void toggleInlineStyle(NoteTextView& view, InlineStyle style) {
    const char* k = key(style);
    const TextRange selection = view.selectedRange();
    if (selection.length == 0) {
        Attributes attributes = view.typingAttributes();
        if (carries(attributes, k)) {
            // Erased, not set to false, so a style that is off leaves no attribute behind in the
            // text typed next.
            attributes.erase(std::string(k));
        } else {
            attributes.insert_or_assign(k, true);
        }
        view.applyTypingAttributes(BlockStyler::typingAttributes(view.currentBlockInfo(), attributes));
        return;
    }
    // Decided once, before the edit changes the runs. If only the "a" of a selected "ab" has the
    // style, the answer is false and both letters get it; the next toggle finds it everywhere and
    // removes it.
    const bool allOn = everyRunCarries(view, selection, k);
    view.performEdit(capitalised(rawValue(style)), [&] {
        if (allOn) {
            view.textStorage().removeAttribute(k, selection);
        } else {
            view.textStorage().addAttributes({{k, true}}, selection);
        }
    });
}

void setHeading(NoteTextView& view, int level) {
    view.setBlockType(headingBlockType(level), view.currentBlockInfo().type, formatName);
}

void setPlainText(NoteTextView& view) { view.clearBlocks(formatName); }

void toggleBlock(NoteTextView& view, BlockType type) {
    view.setBlockType(type, view.currentBlockInfo().type, formatName);
}

void insertHorizontalRule(NoteTextView& view) {
    const QString name = QStringLiteral("Horizontal Rule");
    view.performEdit(name, [&] {
        TextStorage& storage = view.textStorage();
        const TextRange paragraph = storage.paragraphRange(view.selectedRange().location);
        const bool endsWithNewline = paragraph.length > 0 && storage.character(paragraph.end() - 1) == u'\n';
        // A paragraph that is just a newline, or has length 0, becomes the rule itself. Any other
        // paragraph keeps its text and first gets a new line after it.
        const bool emptyLine = paragraph.length == 1 && endsWithNewline;
        if (paragraph.length >= 1 && !emptyLine) {
            // The caret goes behind the last character of the text, so the newline does not split
            // it: for "abc\n" starting at 0, end() is 4 and the caret goes to 3; for a last
            // paragraph "abc" it also goes to 3, its end.
            view.setSelectedRange({endsWithNewline ? paragraph.end() - 1 : paragraph.end(), 0});
            view.insertPlatformNewline();
        }
        const BlockInfo rule(BlockType::horizontalRule);
        view.setBlockInfo(rule, name);
        view.completeHorizontalRule(rule);
    });
}

}  // namespace inkslate::FormatCommands
