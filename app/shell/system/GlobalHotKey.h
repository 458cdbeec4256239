#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QAbstractNativeEventFilter>

#include "app/shell/system/HotKey.h"
#include "platform/Log.h"

namespace inkslate {

class UserDefaults;

// A system-wide shortcut with a name, stored in the user defaults under "KeyboardShortcuts_"
// and the name, that runs a handler when its key goes down anywhere on the X11 display
// (autorepeat ignored). Without an X11 display it says so and does nothing else.
class GlobalHotKey : public QAbstractNativeEventFilter {
public:
    // Registers the stored shortcut (or the default when none is stored). defaults must
    // outlive the object.
    GlobalHotKey(std::string name, HotKey defaultKey, UserDefaults& defaults);
    ~GlobalHotKey() override;

    std::string defaultsKey() const { return "KeyboardShortcuts_" + name_; }
    // The shortcut in use; none once the user cleared it.
    const std::optional<HotKey>& key() const { return key_; }
    // Stores the new shortcut (none: cleared) and grabs it. Answers why it could not be
    // grabbed, or the empty text.
    std::string setKey(std::optional<HotKey> key);
    // Why the current shortcut does not work, or the empty text.
    const std::string& problem() const { return problem_; }

    // Runs on key down, with the key's X server time.
    std::function<void(std::uint32_t timestamp)> onKeyDown;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void grab();
    void ungrab();

    std::string name_;
    UserDefaults& defaults_;
    std::optional<HotKey> key_;
    std::optional<std::uint8_t> grabbedCode_;
    std::uint16_t grabbedMods_ = 0;
    bool isDown_ = false;
    std::string problem_;
    Log log_{"org.corvendal.inkslate", "GlobalHotKey"};
};

}  // namespace inkslate
