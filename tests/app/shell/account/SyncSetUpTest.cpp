// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include "app/shell/account/SyncSetUp.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/shell/AppDelegate.h"
#include "app/shell/settings/AppSettings.h"
#include "app/shell/window/NoteWindowController.h"
#include "app/shell/settings/SettingsWindow.h"
#include "app/shell/account/SyncSettingsSection.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/VirtualScheduler.h"
#include "sync/engine/SyncEngine.h"
#include "tests/support/RealSyncService.h"
#include "tests/support/RecordingSyncEngine.h"

namespace inkslate {
namespace {

using test::RecordingSyncEngine;

// The application launched as the executable does it, with a recording engine (or none) and
// the session kept in memory.
class SyncSetUpTest : public ::testing::Test {
protected:
    // Holds all that one test puts on disk: the defaults file, the data directory and, inside
    // that, the engine's directory.
    std::filesystem::path root() const { return folder.path().toStdString(); }

    // Builds defaults, settings and delegate in that order, as each is made from the one before.
    // The returned reference lasts until the delegate is reset or launch() runs again. With
    // withEngine false no factory is set, and the fixture's engine pointer is left as it was.
    AppDelegate& launch(bool withEngine, bool configured, bool loginItem = false) {
        // Opens the same file at every launch, so a key that a test wrote beforehand still counts.
        // Server address and client ID are written each time, as null when not configured, so that
        // a second launch in one test doesn't inherit them from the first.
        defaults = std::make_unique<UserDefaults>(root() / "defaults.json");
        (void)defaults->set("InkslateDataDirectory", (root() / "data").string());
        (void)defaults->set(SyncConfig::serverURLKey, configured ? nlohmann::json(service.baseURL()) : nullptr);
        (void)defaults->set(SyncConfig::googleClientIDKey,
                            configured ? nlohmann::json("1234-abc.apps.googleusercontent.com") : nullptr);
        settings = std::make_unique<AppSettings>(*defaults);
        LaunchOptions options;
        options.loginItem = loginItem;
        options.desktopIntegration = false;
        if (withEngine) {
            options.sync.makeEngine = [this](NoteStore&, const std::filesystem::path& directory) {
                auto made = std::make_unique<RecordingSyncEngine>(directory);
                // Kept before ownership goes to the caller, as the tests have no other way to
                // reach the recorded calls.
                engine = made.get();
                return made;
            };
        }
        options.sync.environment.storage = SyncController::SessionStorage{
            [this] { return stored; },
            [this](const SyncSession& session) -> std::expected<void, KeychainError> {
                // The copy lives in the fixture and not in the delegate, so it outlasts a launch
                // and the next one can load it.
                stored = session;
                return {};
            },
            [this] { stored.reset(); },
        };
        delegate = std::make_unique<AppDelegate>(*settings, scheduler, std::move(options));
        delegate->launch();
        return *delegate;
    }

    QTemporaryDir folder;
    VirtualScheduler scheduler;
    test::RealSyncService service;
    // The order of these three matters: members are destroyed last to first, so the delegate goes
    // before the settings it was built on, and those before the defaults.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppDelegate> delegate;
    std::optional<SyncSession> stored;
    // Not owned. It points to the engine of the latest launch and dangles once that engine's owner
    // is gone.
    RecordingSyncEngine* engine = nullptr;
};

TEST_F(SyncSetUpTest, TheEngineServesTheEditorsTheStoreAndTheWindow) {
    // Started as a login item, the application has made no call to the engine yet, so each call
    // checked below comes from the step just before it.
    auto& app = launch(true, true, true);
    ASSERT_NE(app.sync(), nullptr);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(&app.sync()->engine(), engine);
    EXPECT_EQ(engine->directory(), root() / "data" / "sync");
    EXPECT_EQ(engine->host(), &app.windowController()->editors());
    EXPECT_TRUE(engine->calls().empty());

    app.store()->createNote();
    ASSERT_FALSE(engine->calls().empty());
    EXPECT_EQ(engine->calls().back(), "localChanged");

    app.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.windowController()->panel()));
    EXPECT_EQ(engine->calls().back(), "setPolling(true)");
    app.windowController()->hide();
    EXPECT_EQ(engine->calls().back(), "setPolling(false)");
}

TEST_F(SyncSetUpTest, AStoredSessionStartsTheEngineBeforeTheWindowShows) {
    const test::FakeIdentity ann{"google-ann", "ann@example.com", std::nullopt};
    const SyncAccount account{service.accountID(ann), ann.email, std::nullopt};
    struct Case {
        const char* name;
        bool configured;
        bool started;
    } cases[] = {{"configured", true, true}, {"no address", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A delegate from the previous case has to go first: launch() replaces the settings and
        // defaults it was built on before it replaces the delegate itself.
        delegate.reset();
        stored = SyncSession{service.openSession(ann), account};
        launch(true, c.configured);
        EXPECT_EQ(delegate->sync()->account().has_value(), c.started);
        EXPECT_EQ(engine->isStarted(), c.started);
        if (c.started) {
            ASSERT_FALSE(engine->calls().empty());
            // Looks at the first call, not the last, because this launch isn't a login item and
            // showing the window may add calls after the start.
            EXPECT_EQ(engine->calls().front(), "start(" + account.id + ")");
            auto pull = engine->waitForPull();
            // Two layers: the outer value says that a pull came to an end, the inner one that it
            // succeeded.
            ASSERT_TRUE(pull.has_value());
            EXPECT_TRUE(pull->has_value());
        }
    }
}

TEST_F(SyncSetUpTest, WithoutAFactoryTheApplicationSyncsWithItsOwnEngine) {
    auto& app = launch(false, true);
    ASSERT_NE(app.sync(), nullptr);
    // The cast gives null for any engine that isn't a SyncEngine, a recording one included.
    EXPECT_NE(dynamic_cast<SyncEngine*>(&app.sync()->engine()), nullptr);
    EXPECT_TRUE(app.store()->onLocalChange);
    auto sections = app.settingsWindow().findChildren<SyncSettingsSection*>();
    ASSERT_EQ(sections.size(), 1);
    for (auto* button : sections[0]->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Sign in with Google")) {
            EXPECT_TRUE(button->isEnabled());
        }
    }
}

TEST_F(SyncSetUpTest, TheSettingsWindowShowsTheController) {
    auto& app = launch(true, true, true);
    auto sections = app.settingsWindow().findChildren<SyncSettingsSection*>();
    ASSERT_EQ(sections.size(), 1);
    QPushButton* signIn = nullptr;
    for (auto* button : sections[0]->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Sign in with Google")) signIn = button;
    ASSERT_NE(signIn, nullptr);
    EXPECT_TRUE(signIn->isEnabled());
}

// The code and the PKCE verifier would cross the network in the clear: sign-in stays off, and
// the log says why.
TEST_F(SyncSetUpTest, AGoogleEndpointInTheClearLeavesSignInOff) {
    auto logs = std::make_shared<CapturingLogSink>();
    auto previousSink = Log::setSink(logs);
    defaults = std::make_unique<UserDefaults>(root() / "defaults.json");
    (void)defaults->set(SyncConfig::googleTokenURLKey, "http://oauth.example.com/token");
    // Closes the file before launch() opens it again. Without this the new object would be built
    // while the old one still existed, since assigning to the pointer destroys the old one last.
    defaults.reset();
    auto& app = launch(true, true);
    // Put back before the first check, so that the sink is restored even when a check fails. What
    // launch() logged is already captured.
    Log::setSink(previousSink);
    // Server address and client ID are both configured here, which leaves the token endpoint as
    // the reason for sync being off.
    EXPECT_FALSE(app.sync()->config().isEnabled());
    for (auto* button : app.settingsWindow().findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Sign in with Google")) {
            EXPECT_FALSE(button->isEnabled());
        }
    }
    const auto records = logs->records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogRecord& record) {
        return record.message.starts_with("Sign-in is off: a Google endpoint");
    }));
}

}  // namespace
}  // namespace inkslate
