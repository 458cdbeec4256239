#pragma once

#include <array>
#include <vector>

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>

#include "app/editor/ParagraphStyle.h"
#include "core/markdown/BlockInfo.h"

namespace inkslate {

// What one laid-out paragraph draws besides its text: the code background, the quote bar, the
// rule line, and in the gutter left of a list item its bullet, number or check box. Coordinates
// are relative to the fragment: x = 0 is the text column's leading edge, y = 0 the top of the
// paragraph's spacing before.
class BlockLayoutFragment {
public:
    struct LineBox {
        double top = 0;
        double height = 0;
    };

    BlockInfo block;  // default: the plain paragraph
    int ordinal = 1;
    ParagraphStyle paragraphStyle;
    double width = 0;   // the text column's width
    double height = 0;  // spacing included
    std::vector<LineBox> lines;

    // "•", "◦", "▪︎" by depth modulo 3.
    static const std::array<QString, 3> bulletGlyphs;

    // The first line's baseline, as body text would sit in it; 0 without lines.
    double firstBaseline() const;
    // The gutter of the first line: 18 wide, ending where the text starts; empty without lines.
    QRectF markerRect() const;
    // The block without its spacing (a code block keeps its 6-pixel margin), across the column.
    QRectF backgroundRect() const;

    // Draws what goes under the text (code tint, rule line, quote bar), at origin.
    void drawBackground(QPainter& painter, QPointF origin, const QColor& foreground) const;
    // Draws the list marker over the gutter, at origin.
    void drawMarker(QPainter& painter, QPointF origin, const QColor& foreground, const QColor& accent) const;
    // A 12 × 12 check box, checked or not.
    static void drawCheckbox(QPainter& painter, const QRectF& box, bool checked, const QColor& accent);
};

}  // namespace inkslate
