#pragma once

#include <optional>

#include <QObject>

#include "platform/TextRange.h"

class QMouseEvent;

namespace inkslate {

class ImageAttachment;
class NoteTextView;
class TextStorage;

// Resizing an image of a note text view by its handle: a press on the handle (grown by 6 on
// every side) starts a drag, each move sets the shown width live, the release writes the width
// into the text as one undo step "Resize Image". After undo or redo the shown widths follow the
// widths the text holds.
class ImageResizer : public QObject {
    Q_OBJECT
public:
    static constexpr double handleSlop = 6;

    explicit ImageResizer(NoteTextView& view);

    // Each answers whether it took the event (the view then passes it on no further).
    bool mousePress(QMouseEvent* event);
    bool mouseMove(QMouseEvent* event);
    bool mouseRelease(QMouseEvent* event);
    bool isResizing() const { return attachment_ != nullptr; }

    // The range of the character showing this very attachment, or none.
    static std::optional<TextRange> rangeOfAttachment(const TextStorage& storage, const ImageAttachment& attachment);
    // Writes the attachment's shown width into the text as ikImageWidth (nothing without a
    // width, or when the image is gone or the view refuses the change).
    static void commitImageResize(NoteTextView& view, const ImageAttachment& attachment);

private:
    void redraw();
    void followTextWidths();

    NoteTextView& view_;
    ImageAttachment* attachment_ = nullptr;
    double startX_ = 0;
    double startWidth_ = 0;
};

}  // namespace inkslate
