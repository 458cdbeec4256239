#pragma once

#include <QPointer>
#include <QUndoStack>

#include "app/editor/NoteTextView.h"

namespace inkslate {

// One open note: its text view (its own scroll area, shown by the note window) and the undo
// history that lives as long as the view.
struct Editor {
    QPointer<NoteTextView> textView;

    QUndoStack& undoStack() const { return textView->undoStack(); }
};

}  // namespace inkslate
