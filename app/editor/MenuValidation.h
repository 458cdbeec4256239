#pragma once

#include <optional>

namespace inkslate {

class NoteTextView;

// The editor commands whose menu items the note text view validates.
enum class EditorCommand {
    toggleBoldStyle,
    toggleItalicStyle,
    toggleUnderlineStyle,
    toggleStrikethroughStyle,
    toggleCodeStyle,
    toggleHighlightStyle,
    toggleBulletList,
    toggleOrderedList,
    toggleChecklist,
    toggleQuote,
    toggleCodeBlock,
    setHeading,
    setPlainText,
    pasteAsPlainText,
};

// Whether a menu item is enabled, and its check mark (none: leave the item's mark as it is).
struct MenuItemState {
    bool enabled = true;
    std::optional<bool> checked;
    bool operator==(const MenuItemState&) const = default;
};

// The state of the item of command (tag: the heading level of a heading item) for view.
// Formatting items stay enabled in a read-only view; "Paste as Plain Text" needs an editable
// view and plain text on the clipboard.
MenuItemState validateMenuItem(const NoteTextView& view, EditorCommand command, int tag = 0);

}  // namespace inkslate
