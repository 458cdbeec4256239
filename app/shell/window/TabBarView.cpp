// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/window/TabBarView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "app/theme/Theme.h"
#include "core/notes/NoteStore.h"

namespace inkslate {

namespace {

// Black at a tenth of full opacity: 0.1 * 255 = 25.5, which rounds to an alpha of 26, so the line
// darkens whatever fill lies under it.
const QColor separatorLight(0, 0, 0, qRound(0.1 * 255));
const QColor separatorDark(0, 0, 0, qRound(0.3 * 255));
constexpr double buttonSize = 14;
constexpr double buttonTrailing = 4;
constexpr int titleFontPoints = 11;
constexpr double titlePadding = 16;
constexpr double singleTitlePadding = 76;

// Linear blend per channel, alpha included: level 0 gives from, 1 gives to, and 0.5 the midpoint.
QColor mixed(const QColor& from, const QColor& to, double level) {
    auto mix = [level](double a, double b) { return a + (b - a) * level; };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
                            float(mix(from.blueF(), to.blueF())), float(mix(from.alphaF(), to.alphaF())));
}

QFont titleFont(const QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(titleFontPoints);
    return font;
}

}  // namespace

// Wires the bar so that input goes through interaction_, hover and drag live in state_, and
// painting reads both state_ and the store. interaction_ keeps plain pointers to store_ and
// state_, so state_ is declared before it and is destroyed after it.
TabBarView::TabBarView(NoteStore& store, std::function<void(const Uuid&)> close, QWidget* parent)
    : QWidget(parent), store_(store) {
    setMouseTracking(true);
    setFixedHeight(barHeight);
    setAttribute(Qt::WA_Hover);
    setAccessibleName("tabBar");
    interaction_.store = &store_;
    interaction_.state = &state_;
    interaction_.close = std::move(close);
    startWindowDrag = [this] { moveWindow(); };
    // A changed number of notes changes the tab width, so the hit testing is brought up to date
    // before the repaint. A change of the current note alone leaves the widths as they are and
    // needs only the repaint.
    notesChanged_ = std::make_unique<Subscription>(store_.notesChanged.connect([this] {
        syncInteraction();
        update();
    }));
    currentChanged_ = std::make_unique<Subscription>(store_.currentIDChanged.connect([this] { update(); }));
    connect(&state_, &TabStripState::changed, this, &TabBarView::hoverChanged);
    fadeFrames_.setInterval(16);
    connect(&fadeFrames_, &QTimer::timeout, this, [this] {
        // The update still runs on the tick that stops the timer, so the end level of the fade
        // gets painted.
        if (!hoverFade_.isAnimating()) fadeFrames_.stop();
        update();
    });
    // Colours are resolved anew in every paint, so a repaint is enough to take on a new palette.
    connect(&Theme::current(), &Theme::paletteChanged, this, qOverload<>(&QWidget::update));
    syncInteraction();
}

TabBarView::~TabBarView() = default;

// Width shared equally by the tabs: 500 pixels and 4 notes give 125. An empty store gives 0
// instead of a division by zero.
double TabBarView::tabWidth() const {
    auto count = store_.notes().size();
    return count == 0 ? 0 : static_cast<double>(width()) / static_cast<double>(count);
}

// interaction_ holds its own copy of the width for finding tabs, so this must run whenever the
// number of notes or the bar's width changes. Otherwise clicks would land on other tabs than those
// painted.
void TabBarView::syncInteraction() { interaction_.tabWidth = tabWidth(); }

void TabBarView::resizeEvent(QResizeEvent* event) {
    syncInteraction();
    QWidget::resizeEvent(event);
}

void TabBarView::hoverChanged() {
    hoverFade_.setHovered(state_.hoveredID());
    // Starting a running QTimer restarts its interval, so moving quickly across tabs could keep
    // putting off the next frame; hence the check.
    if (hoverFade_.isAnimating() && !fadeFrames_.isActive()) fadeFrames_.start();
    update();
}

// index must be below the number of notes. With tabs 125 wide, tab 1 starts at 125, so right is
// 246, left is 232 and top is 5. With tabs 30 wide, tab 0 has right 26, and the left edge is held
// at 15 instead of 12, leaving a button 11 wide.
QRectF TabBarView::closeButtonRectAt(std::size_t index) const {
    double w = tabWidth();
    double x = w * static_cast<double>(index);
    // The dragged tab is painted away from its slot, so its button moves by the same offset.
    if (state_.draggedID() == store_.notes()[index].id) x += state_.dragOffset();
    // The button never reaches into the left half of a narrow tab, as its click zone.
    double right = x + w - buttonTrailing;
    double left = std::max(right - buttonSize, x + w / 2);
    double top = (barHeight - buttonSize) / 2;
    return QRectF(left, top, right - left, buttonSize);
}

// Also empty for a single note, which has no tabs, and when the hovered note is no longer in the
// store.
QRectF TabBarView::closeButtonRect() const {
    const auto& hovered = state_.hoveredID();
    if (!hovered || store_.notes().size() < 2) return {};
    const auto& notes = store_.notes();
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (notes[i].id == *hovered) return closeButtonRectAt(i);
    return {};
}

void TabBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& notes = store_.notes();
    if (notes.size() == 1) {
        painter.setFont(titleFont(this));
        painter.setPen(Theme::foreground().resolved(this));
        QRectF area = QRectF(rect()).adjusted(singleTitlePadding, 0, -singleTitlePadding, 0);
        // The font must be set before this, as the painter's metrics measure the text. A bar
        // narrower than twice the padding, 152 pixels, makes the area's width negative, so it is
        // held at 0.
        QString title = painter.fontMetrics().elidedText(QString::fromStdString(store_.currentNote().title),
                                                        Qt::ElideRight, qMax(0, int(area.width())));
        painter.drawText(area, Qt::AlignCenter, title);
        return;
    }
    double w = tabWidth();
    std::optional<std::size_t> dragged;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // The dragged tab is held back and painted after the loop, so it lies over the neighbours
        // it passes.
        if (state_.draggedID() == notes[i].id) {
            dragged = i;
            continue;
        }
        paintTab(painter, i, w * static_cast<double>(i), w);
    }
    if (dragged) paintTab(painter, *dragged, w * static_cast<double>(*dragged) + state_.dragOffset(), w);
}

void TabBarView::paintTab(QPainter& painter, std::size_t index, double x, double width) {
    const Note& note = store_.notes()[index];
    bool active = note.id == store_.currentID();
    bool hovered = state_.hoveredID() == note.id;
    // The level, not hovered, drives the colours and the close button: a tab the pointer has left
    // keeps a level above 0 until its fade ends.
    double level = hoverFade_.level(note.id);
    double top = (barHeight - rowHeight) / 2.0;
    QRectF tab(x, top, width, rowHeight);
    // The fill reaches the bar's edges so no gap shows above or below the row.
    QRectF fill(x, 0, width, barHeight);
    QColor background = active ? Theme::background().resolved(this)
                               : mixed(Theme::tabInactiveBackground().resolved(this),
                                       Theme::tabHoverBackground().resolved(this), level);
    painter.fillRect(fill, background);
    // The first tab gets no line on its left, where the bar itself ends, unless it is the current
    // one.
    if (index != 0 || active) painter.fillRect(QRectF(x, 0, 1, barHeight), active ? separatorDark : separatorLight);
    // The current tab has no line below it, which leaves it open to the note underneath.
    if (!active) painter.fillRect(QRectF(x, barHeight - 1, width, 1), separatorLight);

    QColor text = active ? Theme::foreground().resolved(this)
                         : mixed(Theme::tabInactiveText().resolved(this), Theme::tabHoverText().resolved(this), level);
    painter.setFont(titleFont(this));
    painter.setPen(text);
    QRectF titleArea = tab.adjusted(titlePadding, 0, -titlePadding, 0);
    QString title = painter.fontMetrics().elidedText(QString::fromStdString(note.title), Qt::ElideRight,
                                                    qMax(0, int(titleArea.width())));
    painter.drawText(titleArea, Qt::AlignCenter, title);

    // The close button fades in and grows from 95 % while the tab becomes hovered.
    if (level <= 0) return;
    QRectF button = closeButtonRectAt(index);
    // Opacity and scale must not leak into the tabs painted after this one with the same painter.
    painter.save();
    painter.setOpacity(level);
    QPointF centre = button.center();
    // Scaling works from the origin, so the centre is moved there and back around it. Half way
    // through the fade the scale is 0.975.
    double scale = 0.95 + 0.05 * level;
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    if (hovered && closeButtonHovered_) {
        QPainterPath backdrop;
        backdrop.addRoundedRect(button, 2, 2);
        painter.fillPath(backdrop, QColor(255, 255, 255, qRound(0.2 * 255)));
    }
    QPen pen(Theme::foreground().resolved(this), 1.2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    QPointF c = button.center();
    // Half the cross's extent: 3 for a full button, less once the button is under 8 wide, so a
    // width of 6 gives 2 and the strokes stay inside.
    double r = std::min(3.0, button.width() / 2 - 1);
    painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
    painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    painter.restore();
}

void TabBarView::mouseMoveEvent(QMouseEvent* event) {
    QPointF p = event->position();
    if (event->buttons() & Qt::LeftButton) {
        if (windowPress_) {
            if ((p - *windowPress_).manhattanLength() >= QApplication::startDragDistance()) {
                // Cleared before the call, so one press starts at most one window move.
                windowPress_.reset();
                startWindowDrag();
            }
            return;
        }
        interaction_.mouseDragged(p);
        return;
    }
    // The button is up, whether or not its release reached the bar.
    windowPress_.reset();
    if (store_.notes().size() < 2) return;
    // closeButtonRect goes by the hovered tab, so the hover is reported first.
    interaction_.hover(p.x());
    bool overButton = closeButtonRect().contains(p);
    if (overButton != closeButtonHovered_) {
        closeButtonHovered_ = overButton;
        update();
    }
}

void TabBarView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    QPointF p = event->position();
    windowPress_.reset();
    if (store_.notes().size() < 2) {
        windowPress_ = p;
        return;
    }
    auto id = interaction_.noteID(p.x());
    // A press on the close zone is only remembered and never reaches mouseDown, so it begins no
    // tab press; the release decides whether to close.
    if (id && interaction_.isInCloseZone(p.x())) {
        closePress_ = id;
        return;
    }
    if (interaction_.mouseDown(p) != TabStripInteraction::Press::pressed) windowPress_ = p;
}

void TabBarView::mouseReleaseEvent(QMouseEvent* event) {
    QPointF p = event->position();
    if (event->button() == Qt::MiddleButton) {
        if (store_.notes().size() >= 2) interaction_.middleClick(p.x());
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    windowPress_.reset();
    if (closePress_) {
        // Cleared before close runs, since closing changes the notes. Releasing over another tab
        // or outside the close zone drops the press without closing.
        auto pressed = std::exchange(closePress_, std::nullopt);
        if (interaction_.noteID(p.x()) == pressed && interaction_.isInCloseZone(p.x()) && interaction_.close)
            interaction_.close(*pressed);
        return;
    }
    // Also reached after a press on the single title, for which mouseDown was not called.
    interaction_.mouseUp();
}

void TabBarView::leaveEvent(QEvent* event) {
    interaction_.exit();
    // Without this the button's backdrop could show on the next hovered tab before the pointer is
    // over its button.
    closeButtonHovered_ = false;
    QWidget::leaveEvent(event);
}

void TabBarView::contextMenuEvent(QContextMenuEvent* event) {
    // popup returns at once, so the bar goes on handling events while the menu is open.
    if (contextMenu) contextMenu->popup(event->globalPos());
}

void TabBarView::moveWindow() {
    // The handle is null until the window has been created natively; then there is nothing to
    // move.
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
}

}  // namespace inkslate
