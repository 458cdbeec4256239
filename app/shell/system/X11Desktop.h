#pragma once

#include <cstdint>
#include <optional>

class QWidget;

namespace inkslate {

// The window manager requests the note window needs on X11 (through the EWMH hints). On any
// other platform every request does nothing and every question answers as a single desktop.
namespace X11Desktop {

// Whether the application talks to an X server.
bool isAvailable();
// Asks the window manager to keep the mapped window above others, or not.
void setKeptAbove(QWidget* window, bool above);
// Whether the window is on the desktop the user looks at (or on all of them).
bool isOnCurrentDesktop(QWidget* window);
// Whether the X server's input focus is on the window; none without X11 or a mapped window.
std::optional<bool> hasInputFocus(QWidget* window);
// Asks the window manager to activate the window, as the user's action at the given X server
// time (0: now).
void activate(QWidget* window, std::uint32_t timestamp);
}  // namespace X11Desktop

}  // namespace inkslate
