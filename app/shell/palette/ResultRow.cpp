/*
 * Measures and paints a search result: up to two lines of the paragraph, its matches tinted, with
 * the note's title below. Height depends on width alone, through heightForWidth, which resizeEvent
 * applies again whenever the row is resized. Painting does not use that height but lays the text
 * out anew, so the font sizes 13 and 11, the paddings and the limit of two lines must stay the
 * same in both places.
 */
#include "app/shell/palette/ResultRow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "app/theme/Theme.h"

namespace inkslate {

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 6;
constexpr int lineGap = 2;

QFont sized(QFont font, double points, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

}  // namespace

ResultRow::ResultRow(SearchResult result, QWidget* parent)
    : QWidget(parent), result_(std::move(result)), text_(QString::fromStdU16String(result_.text)) {
    setAccessibleName("searchResult");
    setAccessibleDescription(text_ + "\n" + QString::fromStdString(result_.noteTitle));
    setCursor(Qt::PointingHandCursor);
    // A first height, for a width of 448, until resizeEvent knows the real width.
    setMinimumHeight(heightForWidth(448));
}

void ResultRow::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

// Drops a range that reaches past the text whole instead of clipping it: with a text of 10 UTF-16
// units, a range whose end() is 10 stays and one whose end() is 11 goes. paintEvent can then cast
// the kept ranges to int format positions.
std::vector<TextRange> ResultRow::highlightedRanges() const {
    std::vector<TextRange> inside;
    for (const auto& range : result_.matches)
        if (range.location <= static_cast<std::size_t>(text_.size()) &&
            range.end() <= static_cast<std::size_t>(text_.size()))
            inside.push_back(range);
    return inside;
}

// Compares the width of the text set on a single line with the room between the paddings. At a row
// width of 300 there is room for 280, so a text 281 wide counts as two lines, and so does one of
// 2000.
int ResultRow::textLineCount(int width) const {
    QFontMetrics metrics(sized(font(), 13));
    return metrics.horizontalAdvance(text_) > width - 2 * horizontalPadding ? 2 : 1;
}

int ResultRow::heightForWidth(int width) const {
    QFontMetrics text(sized(font(), 13));
    QFontMetrics title(sized(font(), 11));
    return 2 * verticalPadding + textLineCount(width) * text.lineSpacing() + lineGap + title.lineSpacing();
}

void ResultRow::resizeEvent(QResizeEvent* event) {
    int height = heightForWidth(width());
    // The minimum height is set only when it differs, so a resize that keeps the line count does
    // not ask the parent layout for another pass.
    if (height != minimumHeight()) setMinimumHeight(height);
    QWidget::resizeEvent(event);
}

void ResultRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor foreground = Theme::foreground().resolved(this);
    if (selected_) {
        QPainterPath backdrop;
        backdrop.addRoundedRect(QRectF(rect()), 6, 6);
        QColor fill = foreground;
        fill.setAlphaF(0.18);
        painter.fillPath(backdrop, fill);
    }

    QFont regular = sized(font(), 13);
    QTextLayout layout(text_, regular);
    QList<QTextLayout::FormatRange> formats;
    QColor tint = foreground;
    tint.setAlphaF(0.3);
    for (const auto& range : highlightedRanges()) {
        QTextLayout::FormatRange format;
        format.start = static_cast<int>(range.location);
        format.length = static_cast<int>(range.length);
        format.format.setBackground(tint);
        format.format.setFontWeight(QFont::DemiBold);
        formats.append(format);
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double width = this->width() - 2 * horizontalPadding;
    double y = verticalPadding;
    layout.beginLayout();
    int lines = 0;
    while (lines < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // Line positions are relative to the origin given to draw, which already holds the
        // padding, so it is taken off here. After the loop y is the bottom of the last line in
        // widget coordinates, where the title starts.
        line.setPosition({0, y - verticalPadding});
        y += line.height();
        ++lines;
    }
    // Asking for one more line tells whether text is left over. This has to happen before
    // endLayout; the extra line is never drawn, as the loop below stops at lines.
    bool truncated = layout.createLine().isValid();
    layout.endLayout();
    painter.setPen(foreground);
    QPointF origin(horizontalPadding, verticalPadding);
    QFontMetricsF metrics(regular);
    double ellipsis = metrics.horizontalAdvance(QChar(0x2026));
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.lineAt(i);
        // Only the last shown line can be cut. In a row 300 wide with an ellipsis 10 wide, its
        // text is clipped at x = 280 and the ellipsis fills 280 to 290, up to the right padding.
        bool cut = truncated && i == lines - 1;
        painter.save();
        // The last shown line of a longer paragraph leaves room for the ellipsis.
        if (cut) painter.setClipRect(QRectF(0, 0, horizontalPadding + width - ellipsis, height()));
        line.draw(&painter, origin);
        painter.restore();
        if (cut) {
            painter.setFont(regular);
            painter.drawText(QPointF(horizontalPadding + width - ellipsis, verticalPadding + line.y() + line.ascent()),
                             QString(QChar(0x2026)));
        }
    }

    QFont titleFont = sized(font(), 11);
    painter.setFont(titleFont);
    QColor titleColor = foreground;
    titleColor.setAlphaF(0.55);
    painter.setPen(titleColor);
    QFontMetrics titleMetrics(titleFont);
    QString title = titleMetrics.elidedText(QString::fromStdString(result_.noteTitle), Qt::ElideRight, int(width));
    // drawText takes the baseline, hence the ascent on top of the title's upper edge.
    painter.drawText(QPointF(horizontalPadding, y + lineGap + titleMetrics.ascent()), title);
}

void ResultRow::mouseReleaseEvent(QMouseEvent* event) {
    // The click counts on release, so pressing the row and letting go outside it chooses nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

}  // namespace inkslate
