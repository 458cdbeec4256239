/*
 * Works out the enabled flag and check mark of a menu item from the view's present state. Inline
 * styles ask FormatCommands, block items compare the type of the block at the start of the
 * selection, and pasting looks at the clipboard, so an answer holds only until the selection, text
 * or clipboard changes.
 */
#include "app/editor/MenuValidation.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "app/editor/FormatCommands.h"
#include "app/editor/NoteTextView.h"

namespace inkslate {
namespace {

MenuItemState styleState(const NoteTextView& view, InlineStyle style) {
    return {true, FormatCommands::isStyleActive(view, style)};
}

MenuItemState blockState(const NoteTextView& view, BlockType type) {
    return {true, view.currentBlockInfo().type == type};
}

}  // namespace

MenuItemState validateMenuItem(const NoteTextView& view, EditorCommand command, int tag) {
    switch (command) {
        case EditorCommand::toggleBoldStyle: return styleState(view, InlineStyle::bold);
        case EditorCommand::toggleItalicStyle: return styleState(view, InlineStyle::italic);
        case EditorCommand::toggleUnderlineStyle: return styleState(view, InlineStyle::underline);
        case EditorCommand::toggleStrikethroughStyle: return styleState(view, InlineStyle::strikethrough);
        case EditorCommand::toggleCodeStyle: return styleState(view, InlineStyle::code);
        case EditorCommand::toggleHighlightStyle: return styleState(view, InlineStyle::mark);
        case EditorCommand::toggleBulletList: return blockState(view, BlockType::bullet);
        case EditorCommand::toggleOrderedList: return blockState(view, BlockType::ordered);
        case EditorCommand::toggleChecklist: return blockState(view, BlockType::checklist);
        case EditorCommand::toggleQuote: return blockState(view, BlockType::quote);
        case EditorCommand::toggleCodeBlock: return blockState(view, BlockType::code);
        case EditorCommand::setHeading: {
            const std::optional<int> level = headingLevel(view.currentBlockInfo().type);
            // Outside a heading there is no level and the mark is off; in a level 2 heading only
            // tag 2 is marked.
            return {true, level && *level == tag};
        }
        case EditorCommand::setPlainText: return blockState(view, BlockType::paragraph);
        case EditorCommand::pasteAsPlainText: {
            const QMimeData* data = QApplication::clipboard()->mimeData();
            return {!view.isReadOnly() && data && data->hasText(), std::nullopt};
        }
    }
    // The switch has no default, so compilers can warn of a command left out; a value outside the
    // enum gets an enabled item with its mark untouched.
    return {};
}

}  // namespace inkslate
