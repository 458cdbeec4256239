#pragma once

#include <filesystem>
#include <memory>

#include "app/shell/account/SyncConfiguration.h"
#include "app/shell/account/SyncController.h"
#include "sync/SyncEngineInterface.h"

namespace inkslate {

class NoteStore;
class NoteWindowController;
class UserDefaults;

// What the application's sync needs beyond its own objects.
struct SyncSetUpOptions {
    // Makes the sync engine; empty for the application's own (tests pass a recording one).
    SyncEngineFactory makeEngine;
    // The controller's reach outside itself (keychain, browser, network); empty members get
    // the application's own.
    SyncController::Environment environment;
};

// Resolves the sync configuration from the user defaults (else the build's values), creates
// the sync controller (which may start the engine with a stored session at once)
// and wires its engine to the editors as its host, to the store's local changes and to the
// note window's visibility. options.makeEngine must be set. The store and
// the window must outlive the controller; the wiring does nothing once it is gone.
std::unique_ptr<SyncController> setUpSync(NoteStore& store, NoteWindowController& window,
                                          const std::filesystem::path& dataDirectory,
                                          const UserDefaults& defaults, SyncSetUpOptions options);

}  // namespace inkslate
