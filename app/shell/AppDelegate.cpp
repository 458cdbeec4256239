// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/AppDelegate.h"

#include <chrono>

#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QUrl>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/window/AuxiliaryWindow.h"
#include "app/shell/system/GlobalHotKey.h"
#include "app/shell/MainMenu.h"
#include "app/shell/window/NoteWindowController.h"
#include "app/shell/settings/SettingsWindow.h"
#include "app/shell/system/WhatsNewWindow.h"
#include "app/shell/window/TabBarView.h"
#include "app/shell/system/UpdaterController.h"
#include "app/theme/Theme.h"
#include "core/backup/BackupService.h"
#include "sync/engine/PlaitLogBridge.h"
#include "sync/engine/SyncEngine.h"

namespace inkslate {

namespace {

// The tray icon: the palette's background with an ink stroke, drawn rather than shipped.
QIcon trayIconImage() {
    // Clearing comes first because a new pixmap's content is undefined. The 4-wide pen straddles
    // the rectangle's edge at 6 to 58, so the ink spans 4 to 60 and a transparent margin of 4
    // stays on each side.
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Theme::background().light());
    painter.setPen(QPen(Theme::foreground().light(), 4));
    painter.drawRoundedRect(QRectF(6, 6, 52, 52), 10, 10);
    painter.drawLine(QPointF(20, 44), QPointF(44, 20));
    return QIcon(pixmap);
}

}  // namespace

AppDelegate::AppDelegate(AppSettings& settings, Scheduler& scheduler, LaunchOptions options, QObject* parent)
    : QObject(parent), settings_(settings), scheduler_(scheduler), options_(std::move(options)) {
    // One thread makes backups queue behind each other instead of running side by side.
    backupPool_.setMaxThreadCount(1);
    updater_ = std::make_unique<UpdaterController>(options_.feedURL, options_.publicKey, AppSettings::currentVersion());
    openURL = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
    // Set here rather than in launch, which may call it through checkWhatsNew; a replacement has
    // to be in place before that. The note window is looked up at each call.
    presentWhatsNew = [this] {
        WhatsNewWindow& window = whatsNewWindow();
        AuxiliaryWindow::present(window, noteWindow(), noteWindowFloats());
        window.load();
    };
    presentSettings = [this] { AuxiliaryWindow::present(settingsWindow(), noteWindow(), noteWindowFloats()); };
}

QWidget* AppDelegate::noteWindow() const { return windowController_ ? &windowController_->panel() : nullptr; }

bool AppDelegate::noteWindowFloats() const { return windowController_ && windowController_->isFloating(); }

SettingsWindow& AppDelegate::settingsWindow() {
    if (!settingsWindow_) {
        // The window gets hotKey_ and sync_ as they stand at the first call and is not rebuilt
        // later; a call before launch would hand it null for both, and without desktop integration
        // the hot key stays null.
        settingsWindow_ =
            std::make_unique<SettingsWindow>(settings_, hotKey_.get(), LoginItem::standard(), sync_.get());
        if (menu_) menu_->serveWindow(*settingsWindow_);
    }
    return *settingsWindow_;
}

WhatsNewWindow& AppDelegate::whatsNewWindow() {
    if (!whatsNewWindow_) {
        whatsNewWindow_ = std::make_unique<WhatsNewWindow>(options_.feedURL);
        if (menu_) menu_->serveWindow(*whatsNewWindow_);
    }
    return *whatsNewWindow_;
}

// Waits in the body, before any member is destroyed, so no backup is still on the worker during
// teardown.
AppDelegate::~AppDelegate() { backupPool_.waitForDone(); }

// Builds in dependency order: the store, the window controller over it, the menu over that, then
// sync over store and window. The menu actions capture only this, so they look up the objects they
// need when they fire.
void AppDelegate::launch() {
    auto directory = settings_.dataDirectory();
    store_ = std::make_unique<NoteStore>(directory, scheduler_);
    windowController_ = std::make_unique<NoteWindowController>(*store_, settings_, scheduler_);

    AppMenuActions actions;
    actions.checkForUpdates = [this] { updater_->checkForUpdates(); };
    actions.canCheckForUpdates = [this] { return updater_->canCheckForUpdates(); };
    actions.showSettings = [this] {
        if (presentSettings) presentSettings();
    };
    actions.newTab = [this] { newTab(); };
    actions.hide = [this] { windowController_->hide(); };
    actions.quit = [this] { quit(); };
    actions.toggleAlwaysOnTop = [this] { toggleAlwaysOnTop(); };
    actions.isAlwaysOnTop = [this] { return settings_.isAlwaysOnTop(); };
    actions.showWindow = [this] { showWindow(); };
    actions.reportBug = [this] { reportBug(); };
    actions.requestFeature = [this] { requestFeature(); };
    actions.showWhatsNew = [this] { showWhatsNew(); };
    actions.about = [this] { showWindow(); };
    menu_ = std::make_unique<MainMenu>(std::move(actions), *windowController_);
    windowController_->tabBar().contextMenu = &menu_->menu();
    forwardPlaitLogToLog();
    // An engine factory already given in the options wins over the standard one; options_.sync is
    // moved out right after this and must not be read again.
    if (!options_.sync.makeEngine) options_.sync.makeEngine = SyncEngine::factory(scheduler_);
    sync_ = setUpSync(*store_, *windowController_, directory, settings_.defaults(), std::move(options_.sync));

    backups_ = std::make_unique<BackupService>(store_->notesDirectory(), settings_.dataDirectory() / "Backups",
                                               backupsKept);
    // QTimer counts milliseconds: 3600 s times 1000 gives 3,600,000.
    backupTimer_.setInterval(backupInterval * 1000);
    connect(&backupTimer_, &QTimer::timeout, this, &AppDelegate::runBackup);
    backupTimer_.start();

    if (options_.desktopIntegration) {
        hotKey_ = std::make_unique<GlobalHotKey>("toggleWindow", HotKey::toggleWindowDefault(), settings_.defaults());
        hotKey_->onKeyDown = [this](std::uint32_t timestamp) { windowController_->toggle(timestamp); };
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            trayIcon_ = std::make_unique<QSystemTrayIcon>(trayIconImage());
            trayIcon_->setToolTip("Inkslate");
            trayIcon_->setContextMenu(&menu_->menu());
            connect(trayIcon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
                // Trigger is the plain click; the context menu opens through setContextMenu.
                if (why == QSystemTrayIcon::Trigger) reopen();
            });
            trayIcon_->show();
        }
    }

    connect(&settings_, &AppSettings::alwaysOnTopChanged, this, [this] { windowController_->applyWindowLevel(); });
    auto applyPalette = [this] {
        Theme::apply(settings_.palette());
        windowController_->applyPalette();
    };
    connect(&settings_, &AppSettings::paletteChanged, this, applyPalette);
    Theme::followDesktop();
    // The connections above only report later changes, so the stored level and palette are applied
    // once by hand, before the window is first shown.
    windowController_->applyWindowLevel();
    applyPalette();

    if (!options_.loginItem) windowController_->show(false);
    checkWhatsNew();
}

void AppDelegate::checkWhatsNew() {
    std::string current = AppSettings::currentVersion();
    const auto& last = settings_.lastSeenVersion();
    if (last && *last != current && options_.feedURL && presentWhatsNew) presentWhatsNew();
    settings_.setLastSeenVersion(current);
}

// The editors flush before the store does, or the latest typing would miss the backup. Both happen
// on the calling thread; the worker receives copies of the service and the log, so it reads no
// member of this object.
void AppDelegate::runBackup() {
    if (!store_) return;
    windowController_->editors().flushAllEditors();
    store_->flush();
    BackupService service = *backups_;
    backupPool_.start([service, log = log_] {
        auto made = service.backUp(std::chrono::system_clock::now());
        if (!made) log.error("Hourly backup failed: " + made.error().describe());
    });
}

void AppDelegate::waitForBackups() { backupPool_.waitForDone(); }

void AppDelegate::shutdown() {
    if (!store_) return;
    // Stopped first so that no tick queues another backup during the steps below.
    backupTimer_.stop();
    windowController_->editors().flushAllEditors();
    // A pass under way ends here: its transfers are cancelled, not waited for, and what it has
    // merged is saved with the store in the order a crash leaves sound. A step on the worker
    // that cannot stop (applying a peer's big change) is left unsaved, as a crash would leave
    // it: the sync state moves only after the documents are saved, so the next pass pulls it
    // again, and the notes below are written either way.
    if (sync_ && !sync_->engine().stopAtQuit(quitPatience)) workLeftRunning_ = true;
    store_->flush();
    // An hourly copy still on the worker ends before the last one starts on this thread, so the
    // two never overlap.
    backupPool_.waitForDone();
    auto made = backups_->backUp(std::chrono::system_clock::now());
    if (!made) log_.error("Backup at quit failed: " + made.error().describe());
}

void AppDelegate::quit() {
    // Qt's quit first asks each window to close and gives up at the first one that stays (ours
    // only hide), leaving the next one shown and the quit refused: Settings open beside the note
    // window kept the application running. Hidden here, none is left to refuse.
    if (windowController_) windowController_->hide();
    // Covers the other top-level windows, Settings and What's New among them.
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
    QApplication::quit();
}

void AppDelegate::reopen() { windowController_->show(false); }
void AppDelegate::showWindow() { windowController_->show(false); }

void AppDelegate::newTab() {
    if (windowController_->panel().isVisible())
        windowController_->panel().activateWindow();
    else
        windowController_->show(false);
    store_->createNote();
}

// Only the setting is written; the window follows through the alwaysOnTopChanged connection made
// in launch.
void AppDelegate::toggleAlwaysOnTop() { settings_.setAlwaysOnTop(!settings_.isAlwaysOnTop()); }

void AppDelegate::showWhatsNew() {
    if (presentWhatsNew) presentWhatsNew();
}

void AppDelegate::reportBug() { openFeedback(options_.bugReportURL); }
void AppDelegate::requestFeature() { openFeedback(options_.featureRequestURL); }

// Only https and mailto addresses reach openURL. An empty, malformed or other-scheme value, such
// as http, ends in a log notice. QUrl lower-cases the scheme, so HTTPS passes too.
void AppDelegate::openFeedback(const std::string& url) {
    QUrl address(QString::fromStdString(url));
    if (url.empty() || !address.isValid() || (address.scheme() != "https" && address.scheme() != "mailto")) {
        log_.notice("No feedback form is configured");
        return;
    }
    if (openURL) openURL(url);
}

}  // namespace inkslate
