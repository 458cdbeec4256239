#pragma once

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <QAccessibleWidget>
#include <QPointer>

namespace inkslate {

class ImageAttachment;
class NoteTextView;

// The accessible face of a note text view's viewport: the stock text view keeps exposing the
// text, and this adds one image child (an ImageAccessible) per image in the note, in text order.
class NoteViewportAccessible : public QAccessibleWidget {
public:
    explicit NoteViewportAccessible(NoteTextView* view);
    ~NoteViewportAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // Tells assistive technology which images appeared and which went since the last call.
    void imagesChanged();

    // Installs the factory that gives every note text view's viewport this interface.
    static void install();

private:
    std::set<const ImageAttachment*> dropGoneImages(
        const std::vector<std::pair<int, const ImageAttachment*>>& images, bool announce) const;

    QPointer<NoteTextView> view_;
    // The interfaces handed out, one per image, kept while the image lives.
    mutable std::map<const ImageAttachment*, QAccessible::Id> children_;
    // The images announced so far.
    std::set<const ImageAttachment*> known_;
};

}  // namespace inkslate
