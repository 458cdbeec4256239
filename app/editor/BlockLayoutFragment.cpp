/*
 * Paints a paragraph's decorations from measurements already stored in its fragment: the block,
 * paragraph style, size and line boxes must be filled in first, because no line is broken here.
 * The geometry methods answer in fragment coordinates, and the two drawing methods shift those
 * answers by origin. The background rectangle feeds the code tint, rule line and quote bar, while
 * the first baseline and the gutter rectangle place the list marker.
 */
#include "app/editor/BlockLayoutFragment.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainterPath>

#include "app/editor/BlockStyler.h"

namespace inkslate {

const std::array<QString, 3> BlockLayoutFragment::bulletGlyphs = {
    QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25AA\uFE0E")};

double BlockLayoutFragment::firstBaseline() const {
    if (lines.empty()) return 0;
    const QFont body = BlockStyler::systemFont(BlockStyler::bodyFontSize);
    // Without a fixed line height the glyphs are not centred, so the baseline is just the ascent.
    // With an 18-pixel box and a body font of ascent 12, descent 3 and no leading, the offset is
    // floor(1.5) = 1 and the baseline lies 13 below the line's top.
    const double offset = paragraphStyle.maximumLineHeight > 0 ? BlockStyler::baselineOffset(body, paragraphStyle) : 0;
    return lines.front().top + offset + QFontMetricsF(body).ascent();
}

QRectF BlockLayoutFragment::markerRect() const {
    if (lines.empty()) return {};
    return QRectF(BlockStyler::indent(block) - 18, lines.front().top, 18, lines.front().height);
}

QRectF BlockLayoutFragment::backgroundRect() const {
    double before = paragraphStyle.paragraphSpacingBefore;
    double after = paragraphStyle.paragraphSpacing;
    if (block.type == BlockType::code) {
        // The style's spacing includes the code margin at the ends of a code run, and taking it
        // off again keeps those 6 pixels tinted: 16 before becomes 10. Between two code paragraphs
        // the spacing is 0 and the clamp holds it there, so their tints meet.
        before = std::max(before - BlockStyler::codeBlockMargin, 0.0);
        after = std::max(after - BlockStyler::codeBlockMargin, 0.0);
    }
    return QRectF(0, before, width, std::max(height - before - after, 0.0));
}

void BlockLayoutFragment::drawBackground(QPainter& painter, QPointF origin, const QColor& foreground) const {
    const QRectF bg = backgroundRect().translated(origin);
    switch (block.type) {
        case BlockType::code: painter.fillRect(bg, QColor(0, 0, 0, static_cast<int>(std::lround(0.05 * 255)))); break;
        case BlockType::horizontalRule: {
            QColor line = foreground;
            line.setAlphaF(0.2f);
            painter.fillRect(QRectF(bg.left(), bg.center().y() - 1.5, bg.width(), 3), line);
            break;
        }
        case BlockType::quote: painter.fillRect(QRectF(bg.left(), bg.top(), 3, bg.height()), foreground); break;
        default: break;
    }
}

void BlockLayoutFragment::drawMarker(QPainter& painter, QPointF origin, const QColor& foreground,
                                     const QColor& accent) const {
    if (!isListItem(block.type) || lines.empty()) return;
    const QRectF marker = markerRect().translated(origin);
    const double baseline = origin.y() + firstBaseline();
    const QFont font = BlockStyler::systemFont(BlockStyler::bodyFontSize);
    const QFontMetricsF metrics(font);
    painter.save();
    painter.setFont(font);
    painter.setPen(foreground);
    if (block.type == BlockType::bullet || block.type == BlockType::ordered) {
        const bool bullet = block.type == BlockType::bullet;
        // A negative depth would turn into a huge index after the cast, so it counts as 0. Depth 4
        // gives 4 % 3 = 1, the second glyph.
        const QString text = bullet ? bulletGlyphs[static_cast<std::size_t>(std::max<std::int64_t>(block.depth, 0) % 3)]
                                    : QString::number(ordinal) + QLatin1Char('.');
        const double gap = bullet ? 7 : 6;
        // Subtracting the text's advance aligns markers on their right edge, so "9." and "10." end
        // at the same x.
        painter.drawText(QPointF(marker.right() - gap - metrics.horizontalAdvance(text), baseline), text);
    } else {
        // Stays in fragment coordinates, unlike baseline above, because the finished box is
        // translated by origin once, below.
        const double centre = firstBaseline() - 0.5 * metrics.xHeight() - 1;
        const QRectF box = QRectF(markerRect().left(), centre - 6, 12, 12).translated(origin);
        drawCheckbox(painter, box, block.checked, accent);
    }
    painter.restore();
}

void BlockLayoutFragment::drawCheckbox(QPainter& painter, const QRectF& box, bool checked, const QColor& accent) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The half-pixel inset keeps the 1-pixel outline, which straddles its path, inside the box.
    outline.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    if (checked) {
        painter.fillPath(outline, accent);
        QPainterPath mark;
        mark.moveTo(box.left() + 3, box.center().y());
        mark.lineTo(box.left() + 0.42 * box.width(), box.bottom() - 3.2);
        mark.lineTo(box.right() - 2.8, box.top() + 3);
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    } else {
        painter.fillPath(outline, Qt::white);
        QColor stroke(0, 0, 0);
        stroke.setAlphaF(0.3f);
        painter.setPen(QPen(stroke, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
    painter.restore();
}

}  // namespace inkslate
