/*
 * Starts the application delegate against a temporary data folder and checks what a launch, the
 * menu commands, the secondary windows, backups and quitting do. A launch helper writes the stored
 * defaults first, builds settings on them and the delegate on both, then calls the delegate's own
 * launch. Its What's New hook is swapped for a counter, with the real one kept aside for tests
 * that need the window. Time comes from a virtual scheduler, and several checks reopen the
 * defaults file to see what really reached the disk.
 */
#include "core/notes/NoteStore.h"

#include "app/shell/AppDelegate.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QApplication>

#include <QAction>
#include <QWindow>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/MainMenu.h"
#include "app/shell/settings/SettingsWindow.h"
#include "app/shell/system/WhatsNewWindow.h"
#include "app/shell/window/NoteWindowController.h"
#include "core/backup/BackupService.h"
#include "core/notes/NoteStore.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualScheduler.h"

namespace inkslate {
namespace {

class AppDelegateTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return folder.path().toStdString(); }
    // Builds a fresh set of objects on the same folder and launches. Without a lastSeen value the
    // key is left untouched, so a second call in one test sees whatever the earlier launch stored.
    // With loginItem set, the note window starts hidden.
    AppDelegate& launch(std::optional<std::string> lastSeen, bool feed, bool loginItem = false) {
        defaults = std::make_unique<UserDefaults>(root() / "defaults.json");
        (void)defaults->set("InkslateDataDirectory", (root() / "data").string());
        if (lastSeen) (void)defaults->set("lastSeenVersion", *lastSeen);
        settings = std::make_unique<AppSettings>(*defaults);
        LaunchOptions options;
        options.loginItem = loginItem;
        options.desktopIntegration = false;
        if (feed) options.feedURL = "https://example.com/feed.xml";
        delegate = std::make_unique<AppDelegate>(*settings, scheduler, options);
        // Both lines must come before launch(), which may call the hook during startup. From here
        // on delegate->presentWhatsNew just counts, and showWhatsNew opens the window.
        showWhatsNew = std::move(delegate->presentWhatsNew);
        delegate->presentWhatsNew = [this] { ++whatsNewShown; };
        delegate->launch();
        return *delegate;
    }

    // Members are destroyed in reverse order, so the delegate goes before the settings, defaults
    // and scheduler it was given, and the folder goes last.
    QTemporaryDir folder;
    VirtualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppDelegate> delegate;
    std::function<void()> showWhatsNew;  // what the delegate itself does
    int whatsNewShown = 0;
};

TEST_F(AppDelegateTest, LaunchesShowWhatsNewOnlyAfterAVersionChangeWithAFeed) {
    std::string current = AppSettings::currentVersion();
    struct Case {
        const char* name;
        std::optional<std::string> lastSeen;
        bool feed;
        bool loginItem;
        int shown;
        bool windowVisible;
    } cases[] = {
        {"first launch", std::nullopt, true, false, 0, true},
        {"same version", current, true, false, 0, true},
        {"upgrade with feed", "0.0.1", true, false, 1, true},
        {"upgrade without feed", "0.0.1", false, false, 0, true},
        {"downgrade", "99.0", true, false, 1, true},
        {"login item", "0.0.1", true, true, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        whatsNewShown = 0;
        // The old delegate must go before launch replaces the settings and defaults it was built
        // on.
        delegate.reset();
        launch(c.lastSeen, c.feed, c.loginItem);
        EXPECT_EQ(whatsNewShown, c.shown);
        EXPECT_EQ(settings->lastSeenVersion(), current);
        // A second UserDefaults reads the file anew, which shows that the version was written out
        // and not just kept in memory.
        EXPECT_EQ(UserDefaults(root() / "defaults.json").stringValue("lastSeenVersion"), current);
        EXPECT_EQ(delegate->windowController()->panel().isVisible(), c.windowVisible);
    }
}

// Settings and What's New belong to the note window while it shows, so the window manager keeps
// them above it even while it floats above everything; Esc and Ctrl+W close them.
TEST_F(AppDelegateTest, SettingsAndWhatsNewOpenAboveTheNoteWindowAndCloseFromTheKeyboard) {
    launch(std::nullopt, false);
    QWidget& panel = delegate->windowController()->panel();
    ASSERT_TRUE(panel.isVisible());
    const std::pair<QWidget*, std::function<void()>> windows[] = {
        {&delegate->settingsWindow(), delegate->presentSettings},
        {&delegate->whatsNewWindow(), showWhatsNew},
    };
    for (const auto& [window, present] : windows) {
        // Each window is presented twice, once for each key, so this also checks that a closed
        // window can be shown again.
        for (QKeyCombination key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
            present();
            // The offscreen platform activates no window by itself (the real-window test checks
            // the focus in a real X server).
            QApplication::setActiveWindow(window);
            EXPECT_EQ(window->windowHandle()->transientParent(), panel.windowHandle());
            QTest::keyClick(window, key.key(), key.keyboardModifiers());
            EXPECT_FALSE(window->isVisible()) << window->windowTitle().toStdString();
        }
    }
    // Opened while the note window is hidden, they stand on their own.
    delegate->windowController()->hide();
    delegate->presentSettings();
    EXPECT_EQ(delegate->settingsWindow().windowHandle()->transientParent(), nullptr);
    EXPECT_TRUE(delegate->settingsWindow().isVisible());
}

// The application's own shortcuts answer in Settings and What's New as in the note window, also
// while the note window is hidden; the window's own ones (Close) stay with their window. Quit
// hides every window first: Qt's own quit gave up at the first window that only hides.
TEST_F(AppDelegateTest, ApplicationShortcutsWorkInEveryWindow) {
    launch(std::nullopt, false, true);
    QWidget& panel = delegate->windowController()->panel();
    ASSERT_FALSE(panel.isVisible());
    SettingsWindow& settingsWindow = delegate->settingsWindow();
    WhatsNewWindow& whatsNew = delegate->whatsNewWindow();
    // Counts how often the Quit action fires, so the last step can tell that Ctrl+Q ran it exactly
    // once.
    QSignalSpy quit(delegate->menu()->action("Quit Inkslate"), &QAction::triggered);
    auto press = [](QWidget& window, Qt::KeyboardModifiers modifiers, Qt::Key key) {
        QApplication::setActiveWindow(&window);
        QTest::keyClick(&window, key, modifiers);
    };

    delegate->presentSettings();
    press(settingsWindow, Qt::ControlModifier | Qt::AltModifier, Qt::Key_F);
    EXPECT_TRUE(settings->isAlwaysOnTop());
    const std::size_t notes = delegate->store()->notes().size();
    // Ctrl+T pressed in Settings has two effects: it adds a note and brings up the hidden note
    // window. Ctrl+H then hides that window again.
    press(settingsWindow, Qt::ControlModifier, Qt::Key_T);
    EXPECT_EQ(delegate->store()->notes().size(), notes + 1);
    EXPECT_TRUE(panel.isVisible());
    press(settingsWindow, Qt::ControlModifier, Qt::Key_H);
    EXPECT_FALSE(panel.isVisible());

    showWhatsNew();
    // Settings is hidden first, so that its being visible afterwards can come from nothing but
    // Ctrl+comma.
    settingsWindow.hide();
    press(whatsNew, Qt::ControlModifier, Qt::Key_Comma);
    EXPECT_TRUE(settingsWindow.isVisible());
    press(whatsNew, Qt::ControlModifier, Qt::Key_W);
    EXPECT_FALSE(whatsNew.isVisible());
    // The count is still one above the start, from Ctrl+T alone: Ctrl+W closed What's New and did
    // not touch the notes.
    EXPECT_EQ(delegate->store()->notes().size(), notes + 1);

    // Brings the note window back, so Quit has two visible windows to hide, this one and Settings.
    delegate->showWindow();
    press(settingsWindow, Qt::ControlModifier, Qt::Key_Q);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(settingsWindow.isVisible());
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(AppDelegateTest, NewTabShowsTheHiddenWindowAndSelectsANewNote) {
    launch(std::nullopt, false, true);
    ASSERT_FALSE(delegate->windowController()->panel().isVisible());
    std::size_t before = delegate->store()->notes().size();
    delegate->newTab();
    EXPECT_TRUE(delegate->windowController()->panel().isVisible());
    EXPECT_EQ(delegate->store()->notes().size(), before + 1);
    // The new note is added at the end of the list and becomes the current one.
    EXPECT_EQ(delegate->store()->currentID(), delegate->store()->notes().back().id);
}

TEST_F(AppDelegateTest, ShutdownCommitsTypingAndLeavesABackup) {
    launch(std::nullopt, false);
    auto* window = delegate->windowController();
    NoteTextView* view = window->editors().editor(delegate->store()->currentID()).textView;
    view->setFocus();
    QTest::keyClicks(view, "typed before quit");
    delegate->runBackup();  // a timer backup may still be copying
    delegate->shutdown();
    // Reads the note's file directly, so the text has to be on disk once shutdown returns.
    std::ifstream in(delegate->store()->fileURL(delegate->store()->currentID()));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("typed before quit"), std::string::npos);
    auto backups = root() / "data" / "Backups";
    ASSERT_TRUE(std::filesystem::exists(backups));
    int folders = 0;
    for (const auto& entry : std::filesystem::directory_iterator(backups))
        if (entry.is_directory() && entry.path().filename().string()[0] != '.') ++folders;
    EXPECT_GE(folders, 1);
}

TEST_F(AppDelegateTest, FailedBackupsAreLogged) {
    launch(std::nullopt, false);
    // A plain file at this path keeps a directory of the same name from being created, so both
    // backups fail.
    std::ofstream(root() / "data" / "Backups") << "a file where the backups folder goes";
    auto sink = std::make_shared<CapturingLogSink>();
    auto previous = Log::setSink(sink);
    delegate->runBackup();
    // Waiting for the first backup fixes the order of the two messages: its failure is logged
    // before shutdown starts the one at quit.
    delegate->waitForBackups();
    delegate->shutdown();
    // The sink is shared by the whole process, so the previous one goes back before any assertion
    // can end the test early.
    Log::setSink(previous);
    std::vector<std::string> ours;
    for (const auto& record : sink->records())
        if (record.category == "AppDelegate" && record.level == LogLevel::Error) ours.push_back(record.message);
    ASSERT_EQ(ours.size(), 2u);
    EXPECT_NE(ours[0].find("Hourly backup failed"), std::string::npos);
    EXPECT_NE(ours[1].find("Backup at quit failed"), std::string::npos);
}

TEST_F(AppDelegateTest, FloatOnTopToggleWritesTheSettingAndTheWindowLevel) {
    launch(std::nullopt, false);
    delegate->toggleAlwaysOnTop();
    EXPECT_TRUE(settings->isAlwaysOnTop());
    EXPECT_TRUE(delegate->windowController()->isFloating());
    EXPECT_TRUE(UserDefaults(root() / "defaults.json").boolValue("isAlwaysOnTop"));
    delegate->toggleAlwaysOnTop();
    EXPECT_FALSE(delegate->windowController()->isFloating());
}

TEST_F(AppDelegateTest, CheckForUpdatesNeedsAFeed) {
    launch(std::nullopt, false);
    // The enabled state is worked out by validate(), so it has to run before the action is
    // checked.
    delegate->menu()->validate();
    EXPECT_FALSE(delegate->menu()->action(QStringLiteral("Check for Updates\u2026"))->isEnabled());
}

TEST_F(AppDelegateTest, FeedbackOpensOnlyConfiguredWebAddresses) {
    launch(std::nullopt, false);
    std::vector<std::string> opened;
    // Collects the addresses instead of opening a browser. The launch above configures none, so
    // the list must stay empty.
    delegate->openURL = [&](const std::string& url) { opened.push_back(url); };
    delegate->reportBug();
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace inkslate
