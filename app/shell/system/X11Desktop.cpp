/*
 * Talks to the X server directly for what Qt does not offer: requests to the window manager are
 * client messages sent to the root window, and questions are answered from window properties or
 * the input focus. The public functions first fetch Qt's own connection and the widget's native
 * id, and fall back to a harmless answer when either is absent. Questions wait for the server's
 * reply; requests do not, and report no result.
 */
#include "app/shell/system/X11Desktop.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

namespace inkslate::X11Desktop {

namespace {

xcb_connection_t* connection() {
    // The interface is null on a platform other than X11, and qGuiApp is null before the
    // application object exists.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    // The 0 lets the server create an unknown name, so NONE is left for a failed request. Each
    // call waits for a reply.
    auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(c, cookie, nullptr),
                                                                        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The root of the first screen the server lists.
xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

void sendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5]) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (int i = 0; i < 5; ++i) event.data.data32[i] = data[i];
    // Window managers listen on the root with these two masks; the event names the window it is
    // about.
    xcb_send_event(c, 0, rootOf(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // xcb buffers requests, so without the flush this one could sit unsent.
    xcb_flush(c);
}

// A CARDINAL property, if the window (or root) has it.
bool cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, uint32_t& value) {
    auto cookie = xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(xcb_get_property_reply(c, cookie, nullptr),
                                                                         &std::free);
    // A property that is missing or of another type comes back with a different format or no data;
    // value is then left as it was.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return false;
    value = *static_cast<uint32_t*>(xcb_get_property_value(reply.get()));
    return true;
}

xcb_window_t nativeWindow(QWidget* widget) {
    // A widget not yet given a native window has no handle, and none is created here.
    if (!widget || !widget->windowHandle()) return XCB_WINDOW_NONE;
    return static_cast<xcb_window_t>(widget->windowHandle()->winId());
}

}  // namespace

bool isAvailable() { return connection() != nullptr; }

void setKeptAbove(QWidget* window, bool above) {
    auto* c = connection();
    auto id = nativeWindow(window);
    if (!c || id == XCB_WINDOW_NONE) return;
    constexpr uint32_t remove = 0, add = 1, sourceApplication = 1;
    sendToRoot(c, id, atom(c, "_NET_WM_STATE"),
               {above ? add : remove, atom(c, "_NET_WM_STATE_ABOVE"), 0, sourceApplication, 0});
}

bool isOnCurrentDesktop(QWidget* window) {
    auto* c = connection();
    auto id = nativeWindow(window);
    if (!c || id == XCB_WINDOW_NONE) return true;
    uint32_t desktop = 0, current = 0;
    // A window without the property counts as being here, so that a caller does not remap it for
    // nothing. With desktop 2 and current 0 the answer is false.
    if (!cardinal(c, id, atom(c, "_NET_WM_DESKTOP"), desktop)) return true;
    if (desktop == 0xFFFFFFFFu) return true;  // on every desktop
    if (!cardinal(c, rootOf(c), atom(c, "_NET_CURRENT_DESKTOP"), current)) return true;
    return desktop == current;
}

std::optional<bool> hasInputFocus(QWidget* window) {
    auto* c = connection();
    auto id = nativeWindow(window);
    if (!c || id == XCB_WINDOW_NONE) return std::nullopt;
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
    if (!reply) return std::nullopt;
    // Focus on another window, even a child of this one, answers false; no answer at all is
    // nullopt, so callers can fall back to Qt.
    return reply->focus == id;
}

void activate(QWidget* window, std::uint32_t timestamp) {
    auto* c = connection();
    auto id = nativeWindow(window);
    if (!c || id == XCB_WINDOW_NONE) return;
    constexpr uint32_t sourceApplication = 1;
    sendToRoot(c, id, atom(c, "_NET_ACTIVE_WINDOW"), {sourceApplication, timestamp, 0, 0, 0});
}

}  // namespace inkslate::X11Desktop
