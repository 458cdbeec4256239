/*
 * Shows a strip of formatting buttons by the selection of the focused text view and applies them
 * to that view. update() only notes the view and restarts a delay, so a quick run of calls ends in
 * one refresh(). That hides the strip, waits again while a mouse button is down, or fills the
 * model and places the strip as a child of the view's window. The strip's callback and the delayed
 * call hold self_ weakly, so neither reaches a toolbar already destroyed.
 */
#include "app/editor/InlineToolbar.h"
#include "app/editor/MainThread.h"

#include <algorithm>

#include <QApplication>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>

#include "app/editor/NoteTextView.h"
#include "app/editor/ToolbarPanel.h"

namespace inkslate {

InlineToolbar::InlineToolbar(Scheduler& scheduler, std::function<Qt::MouseButtons()> pressedButtons)
    : scheduler_(scheduler),
      pressedButtons_(pressedButtons ? std::move(pressedButtons) : [] { return QGuiApplication::mouseButtons(); }),
      self_(std::make_shared<InlineToolbar*>(this)) {}

InlineToolbar::~InlineToolbar() {
    pendingUpdate_.cancel();
    // The window owns the strip while it is shown there.
    if (panel_ && !panel_->parent()) delete panel_.data();
}

ToolbarPanel& InlineToolbar::panel() {
    // A window that closed took the strip with it: make a new one.
    if (!panel_) {
        std::weak_ptr<InlineToolbar*> weak = self_;
        panel_ = new ToolbarPanel(model_, [weak](const ToolbarAction& action) {
            if (auto alive = weak.lock()) (*alive)->perform(action);
        });
        panel_->hide();
    }
    return *panel_;
}

bool InlineToolbar::isShown() const { return panel_ && panel_->parent() && panel_->isVisible(); }

void InlineToolbar::update(NoteTextView* view) {
    requireEditorMainThread();
    textView_ = view;
    pendingUpdate_.cancel();
    std::weak_ptr<InlineToolbar*> weak = self_;
    pendingUpdate_ = scheduler_.after(refreshDelay, [weak] {
        if (auto alive = weak.lock()) (*alive)->refresh();
    });
}

void InlineToolbar::hide() {
    requireEditorMainThread();
    pendingUpdate_.cancel();
    if (!panel_) return;
    panel_->hide();
    // Taking the strip out of the window keeps it from being deleted when that window closes. From
    // here on the destructor is responsible for it.
    if (panel_->parent()) panel_->setParent(nullptr);
}

void InlineToolbar::refresh() {
    NoteTextView* view = textView_.data();
    QWidget* window = view ? view->window() : nullptr;
    if (!view || !window || !view->isVisible() || !window->isActiveWindow() || QApplication::focusWidget() != view ||
        view->selectedRange().length == 0) {
        hide();
        return;
    }
    // Still selecting with the mouse: wait until the button is up.
    if (pressedButtons_() != Qt::NoButton) {
        // Restarts the delay with the same view, so the button state is asked again after each
        // refreshDelay until it is released.
        update(view);
        return;
    }
    updateModel(*view);
    ToolbarPanel& strip = panel();
    // Changing the parent hides a Qt widget, which the show() below makes up for. The resize must
    // come before panelOrigin(), which places the strip by its size.
    if (strip.parentWidget() != window) {
        strip.setParent(window);
        strip.resize(strip.sizeHint());
    }
    const QPointF origin = panelOrigin(QRectF(window->rect()), firstLineRect(*view), QSizeF(strip.size()));
    strip.move(origin.toPoint());
    strip.raise();
    strip.show();
}

void InlineToolbar::updateModel(NoteTextView& view) {
    std::set<InlineStyle> active;
    for (InlineStyle style : allInlineStyles) {
        if (view.isStyleActive(style)) active.insert(style);
    }
    model_.setActiveStyles(std::move(active));
    const TextStorage& storage = view.textStorage();
    const std::size_t length = storage.length();
    // A location at the very end of the text has no character, so the last one is asked: location
    // 10 in a text of length 10 gives 9. Empty text is handled apart because length - 1 would wrap
    // around.
    const std::size_t probe = std::min(view.selectedRange().location, length == 0 ? 0 : length - 1);
    model_.setBlock(length >= 1 ? storage.blockInfo(probe).type : BlockType::paragraph);
}

void InlineToolbar::perform(const ToolbarAction& action) {
    requireEditorMainThread();
    NoteTextView* view = textView_.data();
    if (!view) return;
    if (const auto* style = std::get_if<InlineStyle>(&action)) {
        view->toggleInlineStyle(*style);
    } else {
        view->setBlockType(std::get<BlockType>(action), view->currentBlockInfo().type, QStringLiteral("Format"));
    }
    // Brings the buttons up to date at once, without waiting for a delayed refresh.
    updateModel(*view);
}

QPointF InlineToolbar::panelOrigin(const QRectF& window, const QRectF& firstLine, const QSizeF& panel) {
    double x = firstLine.center().x() - 0.5 * panel.width();
    // The strip sits 6 above the line, or 6 below it when its top would come within 30 of the
    // window's top. With a line from (100, 50) to (200, 70) and a 120 × 32 strip in a window at
    // (0, 0), y is first 12, so the strip goes to (90, 76).
    double y = firstLine.top() - 6 - panel.height();
    if (y < window.top() + 30) y = firstLine.bottom() + 6;
    if (x <= window.left() + 4) x = window.left() + 4;
    // Applied last: on a window narrower than the strip the right edge wins.
    x = std::min(x, window.right() - panel.width() - 4);
    return {x, y};
}

QRectF InlineToolbar::firstLineRect(const NoteTextView& view) {
    const TextRange selection = view.selectedRange();
    QTextCursor start(view.document());
    start.setPosition(static_cast<int>(selection.location));
    QTextCursor lineEnd = start;
    lineEnd.movePosition(QTextCursor::EndOfLine);
    QTextCursor end(view.document());
    // A selection over several lines is cut at the end of its first line, as wrapped on screen, so
    // the strip is centred on the selected part of that line.
    end.setPosition(std::min(lineEnd.position(), static_cast<int>(selection.end())));
    const QRect first = view.cursorRect(start);
    const QRect last = view.cursorRect(end);
    // The larger right edge keeps the width from turning negative when the end lies left of the
    // start, as it can in right-to-left text.
    const QRectF line(QPointF(first.left(), first.top()), QPointF(std::max(last.right(), first.right()), first.bottom()));
    QWidget* window = view.window();
    // cursorRect() answers in viewport coordinates, while the strip is placed in those of the
    // window.
    return line.translated(QPointF(view.viewport()->mapTo(window, QPoint(0, 0))));
}

}  // namespace inkslate
