/*
 * Follows a drag of an image's handle from press to release. The press remembers the attachment
 * and its starting width, moves change displayWidth on that attachment alone, and the release has
 * commitImageResize() put the width into the text through performEdit(). In the other direction,
 * followTextWidths() copies the widths stored in the text back to the attachments. A non-null
 * attachment_ means that a drag is under way.
 */
#include "app/editor/ImageResizer.h"
#include "app/editor/MainThread.h"

#include <cmath>

#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>

#include "app/editor/ImageAttachment.h"
#include "app/editor/ImageObjectHandler.h"
#include "app/editor/NoteTextView.h"
#include "core/markdown/AttributeKeys.h"

namespace inkslate {
namespace {

ImageAttachment* attachmentAt(QTextDocument* document, int position) {
    QTextCursor at(document);
    // charFormat() describes the character before the cursor, so the cursor is set just past the
    // image.
    at.setPosition(position + 1);
    return ImageObjectHandler::attachment(at.charFormat());
}

}  // namespace

ImageResizer::ImageResizer(NoteTextView& view) : QObject(&view), view_(view) {
    // The index changes when a new step is pushed as well as on undo and redo, so this also runs
    // after ordinary edits; images whose width already agrees are passed over.
    connect(&view.undoStack(), &QUndoStack::indexChanged, this, &ImageResizer::followTextWidths);
}

bool ImageResizer::mousePress(QMouseEvent* event) {
    requireEditorMainThread();
    if (event->button() != Qt::LeftButton) return false;
    const QPointF point = event->position();
    for (const auto& [position, image] : view_.images()) {
        const QRect drawn = view_.imageRect(position);
        if (drawn.isEmpty()) continue;
        const QRectF handle = ImageObjectHandler::handleRect(drawn).adjusted(-handleSlop, -handleSlop, handleSlop, handleSlop);
        if (!handle.contains(point)) continue;
        attachment_ = attachmentAt(view_.document(), position);
        if (!attachment_) return false;
        startX_ = event->scenePosition().x();
        startWidth_ = drawn.width();
        attachment_->handleVisible = true;
        return true;
    }
    return false;
}

bool ImageResizer::mouseMove(QMouseEvent* event) {
    requireEditorMainThread();
    if (!attachment_) return false;
    // Worked out from where the drag began and not from the previous move, so rounding and the
    // minimum don't build up. From 200 wide, 50 to the right gives 250, and 190 to the left gives
    // 40 rather than 10.
    const double width = std::max(startWidth_ + (event->scenePosition().x() - startX_), ImageAttachment::minimumWidth);
    attachment_->displayWidth = std::round(width);
    redraw();
    return true;
}

bool ImageResizer::mouseRelease(QMouseEvent*) {
    requireEditorMainThread();
    if (!attachment_) return false;
    ImageAttachment* attachment = attachment_;
    // Cleared before the commit, so isResizing() is already false for whatever the edit calls back
    // into.
    attachment_ = nullptr;
    commitImageResize(view_, *attachment);
    return true;
}

void ImageResizer::redraw() {
    const std::optional<TextRange> range = rangeOfAttachment(view_.textStorage(), *attachment_);
    if (!range) return;
    view_.document()->markContentsDirty(static_cast<int>(range->location), static_cast<int>(range->length));
    view_.viewport()->update();
}

std::optional<TextRange> ImageResizer::rangeOfAttachment(const TextStorage& storage, const ImageAttachment& attachment) {
    std::optional<TextRange> found;
    for (QTextBlock block = storage.document().begin(); block.isValid() && !found; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Compared by address, so another image of the same file with its own attachment isn't
            // taken for this one.
            if (ImageObjectHandler::attachment(fragment.charFormat()) != &attachment) continue;
            found = TextRange{static_cast<std::size_t>(fragment.position()), 1};
            break;
        }
    }
    return found;
}

void ImageResizer::commitImageResize(NoteTextView& view, const ImageAttachment& attachment) {
    const std::optional<TextRange> range = rangeOfAttachment(view.textStorage(), attachment);
    if (!range || !attachment.displayWidth) return;
    const double width = *attachment.displayWidth;
    view.performEdit(QStringLiteral("Resize Image"),
                     [&] { view.textStorage().addAttributes({{ikImageWidth, width}}, *range); });
}

void ImageResizer::followTextWidths() {
    for (const auto& [position, unused] : view_.images()) {
        ImageAttachment* image = attachmentAt(view_.document(), position);
        if (!image) continue;
        // Stays empty when the text holds no width. Undoing an image's first resize thus clears
        // displayWidth, and the image goes back to its natural width within the column.
        std::optional<double> width;
        if (const double* stored = attributeAs<double>(view_.textStorage().attributes(static_cast<std::size_t>(position)), ikImageWidth))
            width = *stored;
        if (image->displayWidth == width) continue;
        image->displayWidth = width;
        // Only an image whose width changed has its character laid out again; the repaint after
        // the loop is for the whole viewport.
        view_.document()->markContentsDirty(position, 1);
    }
    view_.viewport()->update();
}

}  // namespace inkslate
