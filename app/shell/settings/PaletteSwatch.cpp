/*
 * Draws a round palette button whose ring follows setSelected() alone: a click by itself changes
 * nothing here.
 */
#include "app/shell/settings/PaletteSwatch.h"

#include <QPainter>

namespace inkslate {

PaletteSwatch::PaletteSwatch(Palette palette, QWidget* parent) : QAbstractButton(parent), palette_(palette) {
    QString name = QString::fromStdString(palettes::displayName(palette));
    setToolTip(name);
    setAccessibleName(name);
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
}

void PaletteSwatch::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

// Limits clicks to the disc of radius 12: the corner (0, 0) gives 144 + 144 = 288 and misses, (12,
// 0) gives 144 and hits.
bool PaletteSwatch::hitButton(const QPoint& pos) const {
    QPointF offset = QPointF(pos) - QPointF(12, 12);
    return offset.x() * offset.x() + offset.y() * offset.y() <= 12 * 12;
}

void PaletteSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DynamicColor& bases = palettes::colors(palette_).background;
    painter.setBrush(bases.light());
    painter.setPen(QPen(bases.dark(), 2));
    // The 2-wide pen straddles the 16-wide ellipse, so the disc spans 3 to 21 and leaves a gap of
    // 1 inside the ring.
    painter.drawEllipse(QRectF(3, 3, 18, 18).adjusted(1, 1, -1, -1));
    if (selected_) {
        painter.setBrush(Qt::NoBrush);
        // Qualified because palette() in this class returns the swatch's Palette.
        painter.setPen(QPen(QWidget::palette().color(QPalette::Highlight), 2));
        painter.drawEllipse(QRectF(1, 1, 22, 22));
    }
}

}  // namespace inkslate
