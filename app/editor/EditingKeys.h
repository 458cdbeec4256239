#pragma once

#include <optional>

#include <QPointF>

namespace inkslate {

class NoteTextView;

// Return, Backspace, Tab and Shift-Tab with block-aware meanings, and the check box click.
// Each key is one undo step; only Tab ("Indent"), Shift-Tab ("Outdent") and the check box
// ("Toggle Checkbox") name theirs.
namespace EditingKeys {

// Typing rules first, then list, quote and code exits, then a newline whose paragraph gets
// the right block (a new check item unchecked, a plain paragraph after a heading or rule).
void insertNewline(NoteTextView& view);
// At the start of a formatted paragraph: a nested list item moves up a level, anything else
// becomes a plain paragraph; nothing is deleted. Otherwise an ordinary delete.
void deleteBackward(NoteTextView& view);
// In a list item the selected items go one level deeper (shallower); answers false when the
// key is left to the ordinary text editing.
bool insertTab(NoteTextView& view);
bool insertBacktab(NoteTextView& view);
// The paragraph position of the check box at point (viewport coordinates): its gutter grown
// by 2 on every side. None when the point hits no check item's box.
std::optional<std::size_t> checkboxAt(const NoteTextView& view, QPointF point);

}  // namespace EditingKeys

}  // namespace inkslate
