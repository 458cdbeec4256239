#pragma once

#include <QAccessibleInterface>
#include <QPointer>

namespace inkslate {

class ImageAttachment;
class NoteTextView;

// What assistive technology sees of one image in a note: an image named "Image" (whatever its
// alternative text) whose description says when the picture is missing. Images are drawn by the
// layout, not widgets, so this stands in for one; it is identified by its attachment and finds
// its character afresh on every question, so an edit never leaves it pointing elsewhere.
class ImageAccessible : public QAccessibleInterface {
public:
    ImageAccessible(NoteTextView* view, const ImageAttachment* key);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Graphic; }
    QAccessible::State state() const override;

    const ImageAttachment* key() const { return key_; }

private:
    // The image's character position, or -1 when it is gone.
    int position() const;

    QPointer<NoteTextView> view_;
    const ImageAttachment* key_;  // identity only: read through the view's current images
};

}  // namespace inkslate
