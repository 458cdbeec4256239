#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include "app/shell/account/SyncSetUp.h"
#include "platform/Log.h"

class QSystemTrayIcon;
class QWidget;

namespace inkslate {

class AppSettings;
class BackupService;
class GlobalHotKey;
class MainMenu;
class NoteStore;
class NoteWindowController;
class Scheduler;
class SettingsWindow;
class UpdaterController;
class WhatsNewWindow;

// Deployment values and how the process was started.
struct LaunchOptions {
    // Started by the desktop session's autostart entry.
    bool loginItem = false;
    // The release feed; none when not configured.
    std::optional<std::string> feedURL;
    // The key that signs updates; with the feed it enables "Check for Updates…".
    std::optional<std::string> publicKey;
    // The feedback forms; empty when not configured.
    std::string bugReportURL;
    std::string featureRequestURL;
    // Whether to register the global hot key and the tray icon (off in tests).
    bool desktopIntegration = true;
    // The sync engine and the sign-in's surroundings; no engine, no sync.
    SyncSetUpOptions sync;
};

// Owns the application's long-lived objects, wires them together at launch, runs the hourly
// backup, and shuts down in order: every edit committed, the store written, a last backup.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int backupInterval = 3600;  // seconds
    static constexpr int backupsKept = 48;

    // settings and scheduler must outlive the delegate.
    AppDelegate(AppSettings& settings, Scheduler& scheduler, LaunchOptions options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Opens the store on the data directory, builds the window and its menu, starts the backup
    // timer, the hot key and the observers, shows the window (unless started at login) and
    // shows What's New after a version change.
    void launch();
    // Commits, stops sync (a pass under way is cancelled and what it merged saved), flushes and
    // makes one last backup; waits for a running backup first. A step of the pass that cannot
    // stop is waited for briefly, then left unsaved (see leavesWorkRunning); the notes are
    // written all the same.
    void shutdown();
    // After shutdown: a pass's step still runs on the worker, and the process must end without
    // destroying what it works on, which would wait for it.
    bool leavesWorkRunning() const { return workLeftRunning_; }
    // How long shutdown waits for a step of a pass on the worker.
    static constexpr std::chrono::milliseconds quitPatience{500};

    // Quit (the menu, a termination signal): hides every window, then ends the event loop;
    // shutdown follows.
    void quit();
    // The dock-icon equivalents: a second launch or a click on the tray icon.
    void reopen();
    void showWindow();
    void newTab();
    void toggleAlwaysOnTop();
    void showWhatsNew();
    void reportBug();
    void requestFeature();
    // One tick of the backup timer: commits and flushes now, copies on a worker thread.
    void runBackup();
    // Waits for a backup running on the worker thread.
    void waitForBackups();

    NoteStore* store() const { return store_.get(); }
    NoteWindowController* windowController() const { return windowController_.get(); }
    MainMenu* menu() const { return menu_.get(); }
    GlobalHotKey* hotKey() const { return hotKey_.get(); }
    BackupService* backups() const { return backups_.get(); }
    // None in a build without a sync engine.
    SyncController* sync() const { return sync_.get(); }
    // Created on first use and kept.
    SettingsWindow& settingsWindow();
    UpdaterController& updater() { return *updater_; }
    WhatsNewWindow& whatsNewWindow();

    // Shows the What's New window and starts loading it; replaceable for tests.
    std::function<void()> presentWhatsNew;
    // Opens the settings window.
    std::function<void()> presentSettings;
    // Opens an address in the desktop's browser; replaceable for tests.
    std::function<void(const std::string&)> openURL;

private:
    // The note window once launched; none before.
    QWidget* noteWindow() const;
    bool noteWindowFloats() const;
    void checkWhatsNew();
    void openFeedback(const std::string& url);

    AppSettings& settings_;
    Scheduler& scheduler_;
    LaunchOptions options_;
    std::unique_ptr<UpdaterController> updater_;
    std::unique_ptr<NoteStore> store_;
    std::unique_ptr<NoteWindowController> windowController_;
    // Its engine holds the window's editors as host, so it goes first.
    std::unique_ptr<SyncController> sync_;
    std::unique_ptr<MainMenu> menu_;
    std::unique_ptr<BackupService> backups_;
    QTimer backupTimer_;
    QThreadPool backupPool_;
    bool workLeftRunning_ = false;
    std::unique_ptr<GlobalHotKey> hotKey_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::unique_ptr<WhatsNewWindow> whatsNewWindow_;
    Log log_{"org.corvendal.inkslate", "AppDelegate"};
};

}  // namespace inkslate
