/*
 * Each setter stores its value before emitting changed(), so a directly connected slot reads the
 * new state, and pointer moves within one tab emit nothing.
 */
#include "app/shell/window/TabStripState.h"

namespace inkslate {

void TabStripState::setHoveredID(std::optional<Uuid> id) {
    if (id == hoveredID_) return;
    hoveredID_ = id;
    emit changed();
}

void TabStripState::setDraggedID(std::optional<Uuid> id) {
    if (id == draggedID_) return;
    draggedID_ = id;
    emit changed();
}

void TabStripState::setDragOffset(double offset) {
    if (offset == dragOffset_) return;  // false for NaN on either side
    dragOffset_ = offset;
    emit changed();
}

}  // namespace inkslate
