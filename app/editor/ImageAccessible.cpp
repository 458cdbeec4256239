/*
 * Answers accessibility questions about one image by looking it up again among the view's current
 * images each time. The stored attachment pointer is only compared, never followed; the
 * description is read through the matching entry of images(). Position, rectangle and state fall
 * back to fixed answers once the view or the image is gone.
 */
#include "app/editor/ImageAccessible.h"

#include <QAccessible>
#include <QWidget>
#include <QWindow>

#include "app/editor/ImageAttachment.h"
#include "app/editor/NoteTextView.h"

namespace inkslate {

ImageAccessible::ImageAccessible(NoteTextView* view, const ImageAttachment* key) : view_(view), key_(key) {}

int ImageAccessible::position() const {
    if (!view_) return -1;
    for (const auto& [position, image] : view_->images()) {
        if (image == key_) return position;
    }
    return -1;
}

bool ImageAccessible::isValid() const { return position() >= 0; }

QWindow* ImageAccessible::window() const {
    return view_ ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* ImageAccessible::parent() const {
    return view_ ? QAccessible::queryAccessibleInterface(view_->viewport()) : nullptr;
}

QString ImageAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) return QStringLiteral("Image");
    if (t != QAccessible::Description || !view_) return {};
    for (const auto& [position, image] : view_->images()) {
        if (image == key_) return image->accessibilityDescription();
    }
    return {};
}

QRect ImageAccessible::rect() const {
    const int at = position();
    if (at < 0) return {};
    const QRect local = view_->imageRect(at);
    return QRect(view_->viewport()->mapToGlobal(local.topLeft()), local.size());
}

QAccessible::State ImageAccessible::state() const {
    QAccessible::State state;
    const int at = position();
    // A position of 0 or more implies that the view still exists, so the short circuit keeps a
    // null view_ from being followed here.
    if (at < 0 || !view_->viewport()->rect().intersects(view_->imageRect(at))) state.offscreen = true;
    if (!view_ || !view_->isVisible()) state.invisible = true;
    return state;
}

}  // namespace inkslate
