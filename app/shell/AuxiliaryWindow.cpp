#include "app/shell/AuxiliaryWindow.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

namespace inkslate::AuxiliaryWindow {

void addCloseKeys(QWidget& window) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
}

void present(QWidget& window, QWidget* noteWindow) {
    window.winId();  // makes the native window whose owner is set below
    QWindow* owner = noteWindow && noteWindow->isVisible() ? noteWindow->windowHandle() : nullptr;
    QWindow* handle = window.windowHandle();
    if (handle->transientParent() != owner) {
        // The window system learns of the owner when the window is mapped.
        window.hide();
        handle->setTransientParent(owner);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace inkslate::AuxiliaryWindow
