// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/window/TabStripInteraction.h"

#include <algorithm>
#include <cmath>

#include "app/shell/window/TabStripState.h"

namespace inkslate {

std::optional<Uuid> TabStripInteraction::noteID(double x) const {
    if (!store || !(tabWidth > 0)) return std::nullopt;
    double slot = std::trunc(x / tabWidth);
    const auto& notes = store->notes();
    // The negated test also rejects NaN. The upper bound is compared as a double because casting
    // an out-of-range double to an integer is undefined.
    if (!(slot >= 0) || slot >= static_cast<double>(notes.size())) return std::nullopt;
    return notes[static_cast<std::size_t>(slot)].id;
}

bool TabStripInteraction::isInCloseZone(double x) const {
    if (!(tabWidth > 0)) return false;
    double slot = std::floor(x / tabWidth);
    double end = tabWidth * (slot + 1);
    // Caps the zone at half the tab: at width 100 the second tab's zone starts at 180 (200 - 20),
    // at width 30 the first tab's starts at 15, not 10.
    double start = std::max(end - closeZoneWidth, end - tabWidth / 2);
    return x >= start;
}

void TabStripInteraction::hover(double x) {
    if (state) state->setHoveredID(noteID(x));
}

void TabStripInteraction::exit() {
    if (state) state->setHoveredID(std::nullopt);
}

TabStripInteraction::Press TabStripInteraction::mouseDown(QPointF point) {
    if (!store) return Press::ignored;
    auto id = noteID(point.x());
    if (!id) return Press::ignored;
    // Returns before a press is recorded, so pressing the current tab starts no reorder.
    if (*id == store->currentID()) return Press::windowDrag;
    press_ = PressRecord{*id, point};
    isReordering_ = false;
    movedSlots_ = 0;
    return Press::pressed;
}

void TabStripInteraction::mouseDragged(QPointF point) {
    if (!press_ || !store || !state) return;
    double dx = point.x() - press_->start.x();
    if (!isReordering_) {
        if (std::abs(dx) < dragThreshold && std::abs(point.y() - press_->start.y()) < dragThreshold) return;
        isReordering_ = true;
        state->setDraggedID(press_->id);
    }
    // Measures from the slot the tab has reached, not the one it was pressed in. With tabs 100
    // wide, a pull of 60 passes half a tab: the note moves one place and the offset becomes -40,
    // which keeps the tab under the pointer. Pulling back to 40 gives -60 and returns it. One
    // event moves it by at most one place.
    dx -= movedSlots_ * tabWidth;
    const auto& notes = store->notes();
    auto found = std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.id == press_->id; });
    if (found != notes.end()) {
        auto index = static_cast<std::ptrdiff_t>(found - notes.begin());
        int direction = dx > 0.5 * tabWidth ? 1 : dx < -0.5 * tabWidth ? -1 : 0;
        auto target = index + direction;
        if (direction != 0 && target >= 0 && target < static_cast<std::ptrdiff_t>(notes.size())) {
            movedSlots_ += direction;
            dx -= direction * tabWidth;
            store->move(press_->id, target);
        }
    }
    state->setDragOffset(dx);
}

void TabStripInteraction::mouseUp() {
    if (!press_) return;
    // Copied first because reset() destroys the record holding it.
    Uuid id = press_->id;
    press_.reset();
    if (store) store->select(id);
    if (isReordering_ && state) {
        state->setDragOffset(0);
        state->setDraggedID(std::nullopt);
    }
    isReordering_ = false;
}

void TabStripInteraction::middleClick(double x) {
    auto id = noteID(x);
    if (id && close) close(*id);
}

}  // namespace inkslate
