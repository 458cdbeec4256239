#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QTimer>
#include <QWidget>

class QMenu;

#include "app/shell/window/HoverFade.h"
#include "app/shell/window/TabStripInteraction.h"
#include "app/shell/window/TabStripState.h"
#include "platform/Uuid.h"

namespace inkslate {

class NoteStore;
class Subscription;

// The bar across the top of the note window: one tab of equal width per note in tab order,
// the current one joined to the note below, a close button on the tab under the pointer and
// the dragged tab following the pointer. With a single note it shows that note's title
// instead, and dragging anywhere on it moves the window. Flat style, 24 pixels high.
class TabBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 24;
    static constexpr int rowHeight = 22;

    // The store must outlive the view. close is called with the note of a clicked close
    // button or a middle-clicked tab.
    TabBarView(NoteStore& store, std::function<void(const Uuid&)> close, QWidget* parent = nullptr);
    ~TabBarView() override;

    TabStripState& state() { return state_; }
    const TabStripInteraction& interaction() const { return interaction_; }
    // The eased hover level of every tab; its clock can be replaced to step the fades.
    HoverFade& hoverFade() { return hoverFade_; }
    double tabWidth() const;
    // The close button of the tab under the pointer, in the bar's coordinates; empty when no
    // tab is hovered.
    QRectF closeButtonRect() const;
    // Asked to move the window (a press on the title or the current tab once the pointer has
    // moved the platform's drag distance); replaceable for tests.
    std::function<void()> startWindowDrag;
    // Shown on a right click; the application's menu.
    QMenu* contextMenu = nullptr;

    QSize sizeHint() const override { return {500, barHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void syncInteraction();
    QRectF closeButtonRectAt(std::size_t index) const;
    void hoverChanged();
    void paintTab(QPainter& painter, std::size_t index, double x, double width);
    void moveWindow();

    NoteStore& store_;
    TabStripState state_;
    TabStripInteraction interaction_;
    HoverFade hoverFade_;
    // Redraws the bar about 60 times a second while a hover fade runs.
    QTimer fadeFrames_;
    // The tab whose close button took the press; closed when released over that button.
    std::optional<Uuid> closePress_;
    // Where a press on the title or the current tab was. The window manager's move takes the
    // pointer and keyboard until the button comes up, so it starts only once the pointer has
    // moved with the button down: a click, or a tap whose press and release come together,
    // would leave the move waiting for a release that already came. A release ends it always.
    std::optional<QPointF> windowPress_;
    bool closeButtonHovered_ = false;
    std::unique_ptr<Subscription> notesChanged_;
    std::unique_ptr<Subscription> currentChanged_;
};

}  // namespace inkslate
