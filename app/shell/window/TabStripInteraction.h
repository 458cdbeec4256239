#pragma once

#include <functional>
#include <optional>

#include <QPointF>

#include "platform/Uuid.h"

namespace inkslate {

class NoteStore;
class TabStripState;

// The mouse handling of the row of tabs, apart from painting: hover, select on release,
// dragging an inactive tab to a new place, middle-click close and where a tab's close button
// takes the click. Positions are in the row's coordinates (x from the first tab's left edge).
class TabStripInteraction {
public:
    // The close button's trailing padding, width and slack: the zone starts this far before
    // the tab's right edge.
    static constexpr double closeZoneWidth = 4 + 14 + 2;
    // How far the pointer moves before a press becomes a drag.
    static constexpr double dragThreshold = 4;

    enum class Press { ignored, windowDrag, pressed };

    NoteStore* store = nullptr;
    TabStripState* state = nullptr;
    double tabWidth = 1;
    std::function<void(const Uuid&)> close;

    // The note whose tab covers x; none outside every tab.
    std::optional<Uuid> noteID(double x) const;
    // Whether x falls in its tab's close-button zone: the button's own width, never more
    // than the right half of the tab, so a narrow tab can still be selected.
    bool isInCloseZone(double x) const;

    void hover(double x);
    void exit();
    // A left press. The current tab answers windowDrag (the caller moves the window once the
    // pointer moves); an inactive tab is remembered until release.
    Press mouseDown(QPointF point);
    void mouseDragged(QPointF point);
    // Selects the pressed tab (after a click and after a drag alike).
    void mouseUp();
    // A middle-button release closes the tab under x.
    void middleClick(double x);

    bool isReordering() const { return isReordering_; }
    int movedSlots() const { return movedSlots_; }
    bool hasPress() const { return press_.has_value(); }

private:
    struct PressRecord {
        Uuid id;
        QPointF start;
    };
    std::optional<PressRecord> press_;
    bool isReordering_ = false;
    int movedSlots_ = 0;
};

}  // namespace inkslate
