/*
 * Gives secondary windows their close shortcuts and brings them up over the note window, changing
 * owner and stacking flag only when they differ from what is wanted.
 */
#include "app/shell/window/AuxiliaryWindow.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <QWindow>

namespace inkslate::AuxiliaryWindow {

void addCloseKeys(QWidget& window) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        // The window owns the shortcut, which dies with it.
        auto* shortcut = new QShortcut(keys, &window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, &window, &QWidget::close);
    }
}

void present(QWidget& window, QWidget* noteWindow, bool noteWindowFloats) {
    // A hidden note window cannot serve as owner, so the window then stands alone.
    const bool owned = noteWindow && noteWindow->isVisible();
    const bool above = owned && noteWindowFloats;
    QWindow* owner = owned ? noteWindow->windowHandle() : nullptr;
    window.winId();  // makes the native window whose owner is set below
    if (window.windowHandle()->transientParent() != owner || window.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != above) {
        // The window system learns of both when the window is mapped.
        window.hide();
        window.setWindowFlag(Qt::WindowStaysOnTopHint, above);
        // Changing the flag can discard the native window; the handle used next must exist.
        window.winId();
        window.windowHandle()->setTransientParent(owner);
    }
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace inkslate::AuxiliaryWindow
