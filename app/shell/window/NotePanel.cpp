/*
 * Turns close requests into a callback and merges the widget's show and hide events with the
 * native window's expose events into one signal, exposureChanged. Receivers ask isExposed for the
 * actual state.
 */
#include "app/shell/window/NotePanel.h"

#include <QCloseEvent>
#include <QWindow>

namespace inkslate {

NotePanel::NotePanel(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setWindowTitle("Inkslate");
    setAccessibleName("noteWindow");
    setMinimumSize(200, 200);
    setAttribute(Qt::WA_QuitOnClose, false);
}

bool NotePanel::isExposed() const { return isVisible() && windowHandle() && windowHandle()->isExposed(); }

void NotePanel::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (onCloseRequest) onCloseRequest();
}

bool NotePanel::event(QEvent* event) {
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
        // Expose events go to the QWindow, not the widget, hence the filter. The handle appears
        // only with the native window, and the flag keeps the filter from being installed twice.
        if (!watchingHandle_ && windowHandle()) {
            windowHandle()->installEventFilter(this);
            watchingHandle_ = true;
        }
    }
    bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) emit exposureChanged();
    return handled;
}

bool NotePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose) emit exposureChanged();
    return QWidget::eventFilter(watched, event);
}

}  // namespace inkslate
