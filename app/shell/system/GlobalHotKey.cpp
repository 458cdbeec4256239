/*
 * Turns a stored shortcut into key grabs on the X11 root window and runs a handler when the
 * grabbed key goes down. The constructor loads the shortcut, installs the event filter and grabs;
 * setKey releases the old grab before taking the new one. grabbedCode_ and grabbedMods_ record
 * what was grabbed, and both ungrab and the event filter go by them, not by key_.
 */
#include "app/shell/system/GlobalHotKey.h"

#include <cstdlib>
#include <memory>

#include <QGuiApplication>
#include <xcb/xcb.h>

#include "platform/UserDefaults.h"

namespace inkslate {

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Caps Lock and Num Lock (Mod2 on every common layout) must not stop the key.
constexpr std::uint16_t lockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr std::uint16_t relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

}  // namespace

GlobalHotKey::GlobalHotKey(std::string name, HotKey defaultKey, UserDefaults& defaults)
    : name_(std::move(name)), defaults_(defaults) {
    // An empty outer optional means nothing usable is stored and gives the default; an empty inner
    // one is a shortcut the user cleared, and stays empty.
    auto stored = HotKey::fromJson(defaults_.value(defaultsKey()));
    key_ = stored ? *stored : std::optional<HotKey>(defaultKey);
    if (qGuiApp) qGuiApp->installNativeEventFilter(this);
    grab();
}

GlobalHotKey::~GlobalHotKey() {
    ungrab();
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

// The key is stored even when grabbing it fails. Storing false for none keeps the default from
// coming back at the next start.
std::string GlobalHotKey::setKey(std::optional<HotKey> key) {
    ungrab();
    key_ = key;
    (void)defaults_.set(defaultsKey(), key ? key->toJson() : nlohmann::json(false));
    grab();
    return problem_;
}

void GlobalHotKey::grab() {
    problem_.clear();
    if (!key_) return;
    auto* c = connection();
    if (!c) {
        problem_ = "Global shortcuts need an X11 session; this session has none.";
        log_.notice(problem_);
        return;
    }
    auto code = key_->x11KeyCode();
    if (!code) {
        problem_ = "This key cannot be used as a global shortcut.";
        return;
    }
    std::uint16_t mods = key_->x11Modifiers();
    bool refused = false;
    for (std::uint16_t locks : lockCombinations) {
        // A grab matches the exact modifier state, so each lock combination needs its own. The
        // check waits for the server's answer.
        auto cookie = xcb_grab_key_checked(c, 1, root(c), mods | locks, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c, cookie), &std::free);
            error)
            refused = true;
    }
    // Set before a refusal is handled, because ungrab needs them to release the combinations that
    // succeeded.
    grabbedCode_ = code;
    grabbedMods_ = mods;
    if (refused) {
        ungrab();
        problem_ = "Another application already uses this shortcut.";
        log_.notice(problem_);
    }
}

void GlobalHotKey::ungrab() {
    auto* c = connection();
    if (c && grabbedCode_) {
        for (std::uint16_t locks : lockCombinations) xcb_ungrab_key(c, *grabbedCode_, root(c), grabbedMods_ | locks);
        xcb_flush(c);
    }
    grabbedCode_.reset();
    // A stale true would swallow the first press of the next shortcut.
    isDown_ = false;
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!grabbedCode_ || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // With Ctrl+Shift+D grabbed (mask 5), letting go of Shift first makes D's release arrive with
    // state 4: no match, yet isDown_ must clear.
    if (key->detail != *grabbedCode_ || (key->state & relevantModifiers) != grabbedMods_) {
        if (type == XCB_KEY_RELEASE && key->detail == *grabbedCode_) isDown_ = false;
        return false;
    }
    if (type == XCB_KEY_RELEASE) {
        isDown_ = false;
        return true;
    }
    if (isDown_) return true;  // autorepeat
    isDown_ = true;
    if (onKeyDown) onKeyDown(key->time);
    return true;
}

}  // namespace inkslate
