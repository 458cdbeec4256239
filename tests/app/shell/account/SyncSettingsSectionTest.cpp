/*
 * Checks the account section of the settings window against a real SyncController, with an engine
 * that records calls and a session held in memory. The fixture builds the controller and keeps raw
 * pointers to its latest engine and authenticator; a test drives those and then reads the
 * section's labels and buttons. The status texts are tested as plain functions of their arguments,
 * without widgets. One test walks the sign-in through several endpoint configurations, playing the
 * browser's part itself, and compares every text with an expected list. The last one renders the
 * section inside the settings window and inspects the pixels. A section is given a bare pointer to
 * its controller, so each test creates the controller first and lets it go last.
 */
#include <gtest/gtest.h>

// Before Qt, whose keyword macros would rewrite the store's signals.
#include "core/notes/NoteStore.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <QCoroTask>

#include <cmath>
#include <map>

#include "app/shell/settings/AppSettings.h"
#include "app/shell/settings/SettingsWindow.h"
#include "app/shell/account/SyncSettingsSection.h"
#include "platform/UserDefaults.h"
#include "app/shell/account/SyncController.h"
#include "platform/VirtualScheduler.h"
#include "sync/client/GoogleOAuthError.h"
#include "sync/client/HttpSession.h"
#include "tests/support/RecordingSyncEngine.h"

using namespace inkslate;
using namespace inkslate::test;
using namespace std::chrono_literals;

namespace {

// Searches all descendants for an exact text and returns the first match, hidden buttons included,
// or null when there is none. Finding a button therefore doesn't prove that the user can see it;
// tests that care ask isVisibleTo() as well.
QPushButton* button(QWidget& section, const QString& text) {
    for (auto* candidate : section.findChildren<QPushButton*>()) {
        if (candidate->text() == text) return candidate;
    }
    return nullptr;
}

// Whether a visible label of the section shows exactly this text.
bool shows(QWidget& section, const QString& text) {
    for (auto* label : section.findChildren<QLabel*>()) {
        // isVisibleTo() asks whether the label would show if the section did. Most tests never
        // show the section, and there isVisible() would be false for every label.
        if (label->text() == text && label->isVisibleTo(&section)) return true;
    }
    return false;
}

// Each call of makeController() redirects engine and authenticator to the newest objects and
// overwrites the stored session. A test with several controllers must finish with one engine
// before it makes the next.
class SyncSettingsSectionTest : public ::testing::Test {
protected:
    std::unique_ptr<SyncController> makeController(bool enabled, std::optional<SyncSession> session) {
        // Set before the controller exists, so that its load finds the session and it starts out
        // signed in; nullopt makes it start signed out.
        stored = std::move(session);
        SyncConfig config;
        config.serverURL = QUrl("http://127.0.0.1:9/");
        // Without a client ID the configuration is incomplete, which is how a test gets a
        // controller with sync unavailable.
        if (enabled) config.googleClientID = "1234-abc.apps.googleusercontent.com";
        SyncController::Environment environment;
        environment.storage = SyncController::SessionStorage{
            [this] { return stored; },
            [this](const SyncSession& value) -> std::expected<void, KeychainError> {
                stored = value;
                return {};
            },
            [this] { stored.reset(); },
        };
        // A browser that opens and never answers: the sign-in waits until cancelled.
        environment.makeAuthenticator = [this](const std::string& id) {
            auto made = std::make_unique<GoogleAuthenticator>(
                GoogleOAuth(id), std::make_shared<HttpSession>(), [](const QUrl&) { return true; }, false);
            // Borrowed, so that a test can cancel a sign-in that would otherwise wait on.
            // Ownership goes to the caller.
            authenticator = made.get();
            return made;
        };
        auto makeEngine = [this](NoteStore&, const std::filesystem::path&) {
            auto made = std::make_unique<RecordingSyncEngine>();
            engine = made.get();
            return made;
        };
        return std::make_unique<SyncController>(store, std::filesystem::path(dir.path().toStdString()), config,
                                                makeEngine, std::move(environment));
    }

    // The directory and the scheduler come before the store because the store's initialiser uses
    // both, and members are initialised in the order of declaration.
    QTemporaryDir dir;
    VirtualScheduler scheduler;
    NoteStore store{std::filesystem::path(dir.path().toStdString()) / "notes", scheduler};
    std::optional<SyncSession> stored;
    RecordingSyncEngine* engine = nullptr;
    GoogleAuthenticator* authenticator = nullptr;
    const SyncSession session{"token", SyncAccount{"acct-1", "ann@example.com", std::nullopt}};
};

}  // namespace

TEST(SyncSettingsSectionStatusTest, PicksTheFirstStatusThatApplies) {
    // Taken once and passed in as the current time, so the expected texts don't depend on how long
    // the test runs.
    const auto now = std::chrono::system_clock::now();
    EXPECT_EQ(SyncSettingsSection::statusText(true, "Offline", now - 1min, now), QStringLiteral("Syncing\u2026"));
    EXPECT_EQ(SyncSettingsSection::statusText(false, "Offline", now - 1min, now), "Offline");
    EXPECT_EQ(SyncSettingsSection::statusText(false, std::nullopt, now - 2min - 5s, now), "Synced 2 minutes ago");
    EXPECT_EQ(SyncSettingsSection::statusText(false, std::nullopt, std::nullopt, now), "Waiting to sync");
}

TEST(SyncSettingsSectionStatusTest, SpellsTheElapsedTimeInItsLargestUnit) {
    // The cases sit on the edges: 59 s is still seconds and 60 s is the first minute. Fractions
    // are cut, not rounded, so 3 h 59 min gives 3 hours and 49 h gives 2 days. A negative time, as
    // after the clock was set back, counts as 0 seconds.
    const std::pair<std::chrono::system_clock::duration, const char*> cases[] = {
        {0s, "0 seconds"}, {1s, "1 second"}, {59s, "59 seconds"}, {60s, "1 minute"},
        {3h + 59min, "3 hours"}, {49h, "2 days"}, {-5s, "0 seconds"},
    };
    for (auto [elapsed, text] : cases) EXPECT_EQ(SyncSettingsSection::elapsedText(elapsed), text);
}

TEST_F(SyncSettingsSectionTest, ABuildWithoutTheServiceAddressOffersNoSignIn) {
    auto controller = makeController(false, std::nullopt);
    SyncSettingsSection withoutClient(controller.get());
    EXPECT_TRUE(shows(withoutClient, "Sync isn't available in this build."));
    EXPECT_FALSE(button(withoutClient, "Sign in with Google")->isEnabled());
}

TEST_F(SyncSettingsSectionTest, FollowsTheAccountAndTheEngine) {
    auto controller = makeController(true, session);
    SyncSettingsSection section(controller.get());
    EXPECT_TRUE(shows(section, "ann@example.com"));
    EXPECT_TRUE(shows(section, "Waiting to sync"));

    engine->setSyncing(true);
    EXPECT_TRUE(shows(section, QStringLiteral("Syncing\u2026")));
    EXPECT_FALSE(button(section, "Sync Now")->isEnabled());
    // Set while the engine is still syncing, as happens when a pass fails. The syncing text
    // outranks the error, so the error is looked for after the next line has ended the pass.
    engine->setLastError("The service is down.");
    engine->setSyncing(false);
    EXPECT_TRUE(shows(section, "The service is down."));
    EXPECT_TRUE(button(section, "Sync Now")->isEnabled());
    // The error has to be cleared first, because it would hide the time of the last sync.
    engine->setLastError(std::nullopt);
    // Slightly more than two minutes will have passed when the section works out the text, and it
    // stays the same until the third minute is full.
    engine->setLastSynced(std::chrono::system_clock::now() - 2min);
    EXPECT_TRUE(shows(section, "Synced 2 minutes ago"));

    button(section, "Sync Now")->click();
    EXPECT_EQ(engine->calls().back(), "syncNow");

    // Signing out, or the service rejecting the session, shows the sign-in row again.
    engine->fireUnauthorized();
    EXPECT_TRUE(shows(section, "You were signed out. Sign in again to keep syncing."));
    EXPECT_TRUE(button(section, "Sign in with Google")->isEnabled());
    EXPECT_TRUE(shows(section, "Keep your notes and images the same on every computer you sign in on. No account is "
                               "needed to use Inkslate."));
}

TEST_F(SyncSettingsSectionTest, SignOutReturnsToTheSignInRow) {
    auto controller = makeController(true, session);
    SyncSettingsSection section(controller.get());
    button(section, "Sign Out")->click();
    // Checked straight after the click without running the event loop, so signing out has to drop
    // the account at once.
    EXPECT_EQ(controller->account(), std::nullopt);
    // Visibility is checked because button() would find the sign-in button even while it was
    // hidden.
    EXPECT_TRUE(button(section, "Sign in with Google")->isVisibleTo(&section));
    EXPECT_FALSE(shows(section, "ann@example.com"));
}

// The words of the sign-in name Google only where the configured authorisation endpoint is
// Google's own: the button, the waiting dialog's title, the error line after the provider
// refused or answered without a code, and the message of every way the provider can fail.
TEST_F(SyncSettingsSectionTest, TheSignInWordsNameGoogleOnlyForGooglesOwnSignIn) {
    // The order is the order of collection below: the visible button, the title of the waiting
    // dialog, the errors after a refusal and after an empty answer, then the five messages from
    // describe(). A refusal with access_denied reads as cancelled, while another code such as
    // server_error is quoted.
    const std::vector<std::string> googles{
        "Sign in with Google", "Sign in with Google", "Google sign-in was cancelled.",
        "Google sign-in returned an unexpected response.", "Google sign-in was cancelled.",
        "Google sign-in failed (server_error).", "Google sign-in returned an unexpected response.",
        "Google sign-in returned an unexpected response.", "Google didn't return an ID token."};
    const std::vector<std::string> others{
        "Sign In", "Sign In", "Sign-in was cancelled.", "Sign-in returned an unexpected response.",
        "Sign-in was cancelled.", "Sign-in failed (server_error).", "Sign-in returned an unexpected response.",
        "Sign-in returned an unexpected response.", "The sign-in service didn't return an ID token."};
    struct Case {
        const char* name;
        std::map<std::string, std::string> endpoints;
        bool google;
    };
    const std::string authorization = SyncConfig::googleAuthorizationURLKey, token = SyncConfig::googleTokenURLKey;
    // The last two cases guard against a loose comparison. One host merely begins with Google's
    // name, the other is Google's host with a different port, and neither may count as Google's
    // own.
    const Case cases[] = {
        {"Google's, by default", {}, true},
        {"Google's, configured",
         {{authorization, "https://accounts.google.com/o/oauth2/v2/auth"}, {token, "https://oauth2.googleapis.com/token"}},
         true},
        {"the sync service's own",
         {{authorization, "https://notes.example.com/oauth/authorize"}, {token, "https://notes.example.com/oauth/token"}},
         false},
        {"on this computer",
         {{authorization, "http://127.0.0.1:8080/authorize"}, {token, "http://127.0.0.1:8080/token"}}, false},
        {"a look-alike host", {{authorization, "https://accounts.google.com.example.net/o/oauth2/v2/auth"}}, false},
        {"Google's host on another port", {{authorization, "https://accounts.google.com:8443/o/oauth2/v2/auth"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since the case is const and the address and client ID are needed in every case.
        auto values = c.endpoints;
        values[SyncConfig::serverURLKey] = "http://127.0.0.1:9/";
        values[SyncConfig::googleClientIDKey] = "1234-abc.apps.googleusercontent.com";
        const SyncConfig config = SyncConfig::resolve(
            [&](std::string_view key) -> std::optional<nlohmann::json> {
                auto found = values.find(std::string(key));
                // A key that isn't configured has to come back as nullopt. That is how the first
                // case gets the default endpoints.
                if (found == values.end()) return std::nullopt;
                return found->second;
            },
            {});
        ASSERT_TRUE(config.isEnabled());
        // Declared before the controller because the browser callback writes to it by reference,
        // so it has to live longer.
        std::string opened;
        SyncController::Environment environment;
        // Nothing is loaded and nothing is kept, so each case starts signed out and no session
        // leaks into the next.
        environment.storage = {[] { return std::optional<SyncSession>(); },
                               [](const SyncSession&) -> std::expected<void, KeychainError> { return {}; }, [] {}};
        environment.makeAuthenticator = [&](const std::string& id) {
            auto made = std::make_unique<GoogleAuthenticator>(GoogleOAuth(id, *config.googleEndpoints),
                                                              std::make_shared<HttpSession>(), [&](const QUrl& url) {
                                                                  // Stands in for the browser: the address is kept for
                                                                  // its state parameter, and true reports that it was
                                                                  // opened.
                                                                  opened = url.toString().toStdString();
                                                                  return true;
                                                              });
            authenticator = made.get();
            return made;
        };
        environment.anchorWindow = [] { return nullptr; };
        SyncController controller(store, std::filesystem::path(dir.path().toStdString()), config,
                                  [](NoteStore&, const std::filesystem::path&) {
                                      return std::make_unique<RecordingSyncEngine>();
                                  },
                                  std::move(environment));
        SyncSettingsSection section(&controller);
        std::vector<std::string> texts;
        // Hidden buttons are left out, so that a signed-out section adds exactly one text, the one
        // on its sign-in button.
        for (auto* candidate : section.findChildren<QPushButton*>())
            if (candidate->isVisibleTo(&section)) texts.push_back(candidate->text().toStdString());

        // The browser comes back with the provider's refusal, then with neither code nor error.
        for (const char* answer : {"&error=access_denied", ""}) {
            // The task isn't awaited yet. The sign-in runs up to its first wait, by which time the
            // dialog is open and the address has been stored in opened.
            auto running = controller.signIn();
            QMessageBox* waiting = nullptr;
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) waiting = box;
            ASSERT_NE(waiting, nullptr);
            // The title is taken on the first pass alone, where the answer isn't empty. A second
            // copy would make ten texts against the nine expected.
            if (*answer) texts.push_back(waiting->windowTitle().toStdString());
            // The redirect must carry the state this very sign-in sent out. With another one the
            // test would meet a state mismatch in place of the answer it wants to try.
            const QString state = QUrlQuery(QUrl(QString::fromStdString(opened))).queryItemValue("state");
            ASSERT_TRUE(authenticator->handleRedirect(
                QUrl(QString::fromStdString(authenticator->oauth().redirectURI()) + "?state=" + state + answer)));
            // Runs the event loop until the sign-in has ended. The error can't be read before
            // that.
            QCoro::waitFor(std::move(running));
            ASSERT_TRUE(controller.signInError().has_value());
            texts.push_back(*controller.signInError());
            EXPECT_TRUE(shows(section, QString::fromStdString(*controller.signInError())));
        }
        // Asks the authenticator directly for each kind of failure, since the two answers above
        // don't reach them all. The controller must still be alive here, as the pointer is
        // borrowed.
        for (const auto& error : {GoogleOAuthError::denied("access_denied"), GoogleOAuthError::denied("server_error"),
                                  GoogleOAuthError::stateMismatch(), GoogleOAuthError::missingCode(),
                                  GoogleOAuthError::missingIDToken()})
            texts.push_back(authenticator->describe(error));
        EXPECT_EQ(texts, c.google ? googles : others);

        // Nothing else the section can show names Google either.
        if (c.google) continue;
        // Hidden labels are searched as well, so a text that would appear in another state is
        // caught too.
        for (auto* label : section.findChildren<QLabel*>())
            EXPECT_FALSE(label->text().contains("google", Qt::CaseInsensitive)) << label->text().toStdString();
        for (auto* button : section.findChildren<QPushButton*>())
            EXPECT_FALSE(button->text().contains("google", Qt::CaseInsensitive)) << button->text().toStdString();
    }
}

// Pictures of the section in each state, light and dark, written to tests/app/render/ in the
// build folder; the checks guard only that failures are shown in red and nothing else is.
TEST_F(SyncSettingsSectionTest, RendersEveryStateInBothAppearances) {
    namespace fs = std::filesystem;
    const fs::path out = fs::path(INKSLATE_BINARY_DIR) / "tests/app/render";
    fs::create_directories(out);
    // True as soon as one pixel is strong in red and weak in the other two: (200, 40, 40) counts,
    // while a light grey such as (230, 230, 230) fails on green and blue. One failure text is thus
    // enough to make a picture red.
    auto hasRed = [](const QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 90 && c.blue() < 90) return true;
            }
        return false;
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Starts from the style's own palette and replaces just the three colours that the
        // contrast check relies on.
        QPalette palette = QApplication::style()->standardPalette();
        palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(240, 240, 240));
        palette.setColor(QPalette::WindowText, dark ? QColor(230, 230, 230) : QColor(20, 20, 20));
        palette.setColor(QPalette::PlaceholderText, dark ? QColor(150, 150, 150) : QColor(110, 110, 110));
        // Builds a fresh window for each picture and destroys it on return, before the controller
        // it points to. The last argument says whether red is expected in the picture.
        auto shoot = [&](SyncController* controller, const std::string& name, bool red) {
            // As the settings window lays it out.
            UserDefaults defaults(std::filesystem::path(dir.path().toStdString()) / "defaults.json");
            AppSettings settings(defaults);
            SettingsWindow window(settings, nullptr, LoginItem(out / "unused.desktop", "/usr/bin/inkslate"),
                                  controller);
            window.setPalette(palette);
            window.show();
            QCoreApplication::processEvents();  // the window fits its content
            auto& section = *window.findChild<SyncSettingsSection*>();
            QImage image = section.grab().toImage();
            // Every text is whole and readable on the background.
            const double background = palette.color(QPalette::Window).lightnessF();
            for (auto* label : section.findChildren<QLabel*>()) {
                if (!label->isVisibleTo(&section)) continue;
                SCOPED_TRACE(label->text().toStdString());
                // The height a wrapped label needs depends on the width it was given. If it got
                // less, its last lines would be cut off.
                if (label->wordWrap()) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                }
                // A label with its own style sheet may take its colour from there, and the palette
                // would then say nothing about what is drawn.
                if (label->styleSheet().isEmpty()) {
                    const double text = label->palette().color(label->foregroundRole()).lightnessF();
                    // Lightness runs from 0 to 1. The closest pair is the dark placeholder text:
                    // 150/255 is about 0.59 against a background of 40/255, about 0.16, which
                    // leaves 0.43 and passes.
                    EXPECT_GT(std::abs(text - background), 0.3);
                }
            }
            // The name carries state and appearance, as in sync-synced-dark.png, so the eight
            // pictures don't overwrite one another.
            const std::string file = "sync-" + name + (dark ? "-dark" : "-light") + ".png";
            EXPECT_TRUE(image.save(QString::fromStdString((out / file).string()))) << file;
            EXPECT_EQ(hasRed(image), red) << file;
        };

        auto signedOut = makeController(true, session);
        // Has to come before the next makeController(), which points engine at another
        // controller's engine.
        engine->fireUnauthorized();
        shoot(signedOut.get(), "signed-out-error", true);

        auto waiting = makeController(true, std::nullopt);
        auto running = waiting->signIn();
        // Makes sure that the sign-in is still waiting; otherwise the picture would show some
        // other state.
        ASSERT_TRUE(waiting->isSigningIn());
        shoot(waiting.get(), "signing-in", false);
        // The browser never answers, so without this the wait below would not end. The task is
        // finished here, while its controller still exists.
        authenticator->cancel();
        QCoro::waitFor(std::move(running));

        auto signedIn = makeController(true, session);
        engine->setLastSynced(std::chrono::system_clock::now() - 2min - 5s);
        shoot(signedIn.get(), "synced", false);
        // The same controller is used again: the error outranks the sync time set before, which is
        // why the synced picture is taken first.
        engine->setLastError("The sync service could not be reached.");
        shoot(signedIn.get(), "failed-pass", true);
    }
}
