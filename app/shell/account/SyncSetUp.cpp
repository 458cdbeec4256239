// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/account/SyncSetUp.h"

#include <QPointer>

#include "app/shell/window/NoteWindowController.h"
#include "platform/Check.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

namespace inkslate {

std::unique_ptr<SyncController> setUpSync(NoteStore& store, NoteWindowController& window,
                                          const std::filesystem::path& dataDirectory,
                                          const UserDefaults& defaults, SyncSetUpOptions options) {
    INKSLATE_CHECK(static_cast<bool>(options.makeEngine), "sync is set up without an engine factory");
    // Capturing defaults by reference is enough: resolve() calls the lookup before it returns, and
    // the config keeps only the results.
    auto config = SyncConfig::resolve([&defaults](std::string_view key) -> std::optional<nlohmann::json> {
        auto value = defaults.value(std::string(key));
        // A null counts as an absent key, which lets the build's value take over.
        if (value.is_null()) return std::nullopt;
        return value;
    });
    // Only logged: set-up goes on, and a stored session can still sync, since starting one needs
    // just the server address. The check has to come before config is moved away below.
    if (!config.googleEndpoints) {
        Log("org.corvendal.inkslate", "sync")
            .error("Sign-in is off: a Google endpoint in the settings is not an https address (http only on this "
                   "computer's loopback).");
    }
    auto controller = std::make_unique<SyncController>(store, dataDirectory, std::move(config), options.makeEngine,
                                                       std::move(options.environment));
    controller->engine().setHost(&window.editors());
    // The store and the window outlive the controller and keep these callbacks, so they hold a
    // weak pointer and test it on each call.
    QPointer<SyncController> weak(controller.get());
    store.onLocalChange = [weak] {
        if (weak) weak->engine().localChanged();
    };
    window.onVisibilityChange = [weak](bool visible) {
        if (weak) weak->engine().setPolling(visible);
    };
    return controller;
}

}  // namespace inkslate
