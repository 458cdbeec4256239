#pragma once

#include "core/markdown/BlockType.h"
#include "core/markdown/InlineStyle.h"

namespace inkslate {

class NoteTextView;

// The Format menu's commands and the inline toolbar's buttons, on a note text view. Block
// commands change whole paragraphs of the selection as one undo step named "Format" (the rule
// "Horizontal Rule"); inline styles change the selection's runs (one step named after the
// style) or, with nothing selected, only the typing attributes (no step).
namespace FormatCommands {

// Over a selection: every run carries the style; with a caret: the typing attributes do.
bool isStyleActive(const NoteTextView& view, InlineStyle style);
// Turns the style off over the selection when every run has it, else on over all of it.
void toggleInlineStyle(NoteTextView& view, InlineStyle style);
// Heading of level (1..5; any other level gives heading 6); the same level again gives plain
// paragraphs.
void setHeading(NoteTextView& view, int level);
void setPlainText(NoteTextView& view);
// Makes the selected paragraphs this block, or plain paragraphs when the paragraph where the
// selection starts already is one.
void toggleBlock(NoteTextView& view, BlockType type);
// A rule after the caret's paragraph (in place of an empty line), the caret on a plain
// paragraph after it.
void insertHorizontalRule(NoteTextView& view);

}  // namespace FormatCommands

}  // namespace inkslate
