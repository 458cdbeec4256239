/*
 * Presents a note's images to assistive technology as the accessible children of the text view's
 * viewport. A factory hooked into Qt makes the viewport's interface, which reads the view's image
 * list afresh on each query instead of keeping its own. Interfaces for single images are made on
 * first request and found again through children_, which maps an attachment to its id in Qt's
 * registry. A separate set, known_, holds the images already accounted for, so that a change of
 * the text announces just the newcomers.
 */
#include "app/editor/NoteViewportAccessible.h"

#include <set>

#include "app/editor/ImageAccessible.h"
#include "app/editor/NoteTextView.h"

namespace inkslate {
namespace {

// Answering null leaves the object to Qt's other factories, so plain widgets elsewhere are
// unaffected.
QAccessibleInterface* viewportFactory(const QString& className, QObject* object) {
    if (className != QStringLiteral("QWidget") || !object) return nullptr;
    auto* view = qobject_cast<NoteTextView*>(object->parent());
    if (!view || view->viewport() != object) return nullptr;
    return new NoteViewportAccessible(view);
}

}  // namespace

NoteViewportAccessible::NoteViewportAccessible(NoteTextView* view)
    : QAccessibleWidget(view->viewport(), QAccessible::Client), view_(view) {
    // Images present from the start count as known and are not announced as created later.
    for (const auto& entry : view->images()) known_.insert(entry.second);
}

NoteViewportAccessible::~NoteViewportAccessible() {
    for (const auto& [key, id] : children_) {
        if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    }
}

void NoteViewportAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(viewportFactory);
        return true;
    }();
    (void)installed;
}

// Deletes the interfaces of images that are no longer in the text (announcing each when
// announce is set) and answers the images that are.
std::set<const ImageAttachment*> NoteViewportAccessible::dropGoneImages(
    const std::vector<std::pair<int, const ImageAttachment*>>& images, bool announce) const {
    std::set<const ImageAttachment*> live;
    for (const auto& entry : images) live.insert(entry.second);
    for (auto it = children_.begin(); it != children_.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        if (QAccessibleInterface* gone = QAccessible::accessibleInterface(it->second)) {
            if (announce) {
                // The event goes out before the deletion because it refers to the interface.
                QAccessibleEvent event(gone, QAccessible::ObjectDestroyed);
                QAccessible::updateAccessibility(&event);
            }
            QAccessible::deleteAccessibleInterface(it->second);
        }
        it = children_.erase(it);
    }
    return live;
}

// With A and B known and the text now holding B and C, A's interface goes, C is announced and
// known_ becomes B and C.
void NoteViewportAccessible::imagesChanged() {
    if (!view_) return;
    const auto images = view_->images();
    std::set<const ImageAttachment*> live = dropGoneImages(images, true);
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (known_.count(images[i].second)) continue;
        if (QAccessibleInterface* made = child(static_cast<int>(i))) {
            QAccessibleEvent event(made, QAccessible::ObjectCreated);
            QAccessible::updateAccessibility(&event);
        }
    }
    known_ = std::move(live);
}

int NoteViewportAccessible::childCount() const {
    return view_ ? static_cast<int>(view_->images().size()) : 0;
}

QAccessibleInterface* NoteViewportAccessible::child(int index) const {
    if (!view_ || index < 0) return nullptr;
    const auto images = view_->images();
    if (index >= static_cast<int>(images.size())) return nullptr;
    dropGoneImages(images, false);
    const ImageAttachment* key = images[static_cast<std::size_t>(index)].second;
    // The lookup goes by attachment, not index: an image pushed from index 0 to 1 keeps its
    // interface.
    if (auto found = children_.find(key); found != children_.end()) {
        if (QAccessibleInterface* existing = QAccessible::accessibleInterface(found->second)) return existing;
    }
    auto* made = new ImageAccessible(view_, key);
    // Registering hands the interface to Qt, so it is later deleted through its id.
    children_[key] = QAccessible::registerAccessibleInterface(made);
    return made;
}

int NoteViewportAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* image = dynamic_cast<const ImageAccessible*>(child);
    if (!view_ || !image) return -1;
    const auto images = view_->images();
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (images[i].second == image->key()) return static_cast<int>(i);
    }
    return -1;
}

// Takes screen coordinates, as rect() gives them; the first hit in text order wins.
QAccessibleInterface* NoteViewportAccessible::childAt(int x, int y) const {
    for (int i = 0, n = childCount(); i < n; ++i) {
        QAccessibleInterface* image = child(i);
        if (image && image->rect().contains(x, y)) return image;
    }
    return nullptr;
}

}  // namespace inkslate
