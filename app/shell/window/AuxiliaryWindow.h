#pragma once

class QWidget;

namespace inkslate {

// What the application's own windows beside the note window (Settings, What's New) share.
namespace AuxiliaryWindow {

// Esc and Ctrl+W close the window, as on every Linux desktop.
void addCloseKeys(QWidget& window);

// Shows, raises and focuses the window above the note window: transient for it while it is
// shown, and kept above other windows as well while it floats (the window manager stacks a
// window only within its layer). noteWindow: none before the note window exists.
void present(QWidget& window, QWidget* noteWindow, bool noteWindowFloats);

}  // namespace AuxiliaryWindow

}  // namespace inkslate
