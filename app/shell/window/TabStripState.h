#pragma once

#include <optional>

#include <QObject>

#include "platform/Uuid.h"

namespace inkslate {

// What the tab views draw for the pointer: the hovered tab, the tab being dragged to a new
// place and how far it is drawn from its slot. Setters emit changed() only on a real change.
class TabStripState : public QObject {
    Q_OBJECT
public:
    const std::optional<Uuid>& hoveredID() const { return hoveredID_; }
    const std::optional<Uuid>& draggedID() const { return draggedID_; }
    double dragOffset() const { return dragOffset_; }

    void setHoveredID(std::optional<Uuid> id);
    void setDraggedID(std::optional<Uuid> id);
    // A NaN offset always counts as a change.
    void setDragOffset(double offset);

signals:
    void changed();

private:
    std::optional<Uuid> hoveredID_;
    std::optional<Uuid> draggedID_;
    double dragOffset_ = 0;
};

}  // namespace inkslate
