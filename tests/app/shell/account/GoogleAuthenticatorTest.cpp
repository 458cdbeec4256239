/*
 * Runs the sign-in against a fake OAuth server and checks the desktop entries that route the
 * callback scheme back to the application. In a sign-in test the browser is a callback that
 * receives the authorization address; a zero-delay timer then plays the user by approving,
 * cancelling or clicking the dialog while the sign-in waits. The entry tests work on temporary
 * folders and compare the exact text written, or which installed file is chosen. The registration
 * test also redirects the process environment and restores it before it checks anything.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroTask>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/account/GoogleAuthenticator.h"
#include "sync/client/HttpSession.h"
#include "tests/support/FakeGoogleOAuth.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

constexpr const char* clientID = "1234-abc.apps.googleusercontent.com";

class GoogleAuthenticatorTest : public ::testing::Test {
protected:
    // Both endpoints come from the fake server, so authorization and token requests stay local.
    GoogleOAuth oauth() const {
        return GoogleOAuth(clientID, GoogleOAuth::Endpoints{QUrl(QString::fromStdString(google.authorizationEndpoint())),
                                                            QUrl(QString::fromStdString(google.tokenEndpoint()))});
    }

    FakeGoogleOAuth google{clientID};
    std::shared_ptr<HttpSession> http = std::make_shared<HttpSession>();
    FakeIdentity identity{"google-ann", "ann@example.com", std::nullopt};
};

}  // namespace

TEST_F(GoogleAuthenticatorTest, AnswersTheIdTokenWithTheNonceOfItsOwnAttempt) {
    std::string opened;
    // The lambda refers to the authenticator being constructed, which works because it is called
    // only during signIn. The timer delays the redirects until the opener has returned and the
    // sign-in is waiting for one.
    GoogleAuthenticator authenticator(oauth(), http, [&](const QUrl& url) {
        opened = url.toString().toStdString();
        QTimer::singleShot(0, [&] {
            // Only the callback scheme, only while waiting.
            EXPECT_FALSE(authenticator.handleRedirect(QUrl("https://evil.example.com/?code=x")));
            // The order matters: the first matching redirect ends the waiting, so the same kind of
            // address is refused right after it.
            EXPECT_TRUE(authenticator.handleRedirect(QUrl(QString::fromStdString(google.approve(opened, identity)))));
            EXPECT_FALSE(authenticator.handleRedirect(QUrl(QString::fromStdString(google.approve(opened, identity)))));
        });
        return true;
    }, false);

    // Runs an event loop until the coroutine finishes; the timer and the token request both depend
    // on that.
    auto result = QCoro::waitFor(authenticator.signIn(nullptr));
    ASSERT_TRUE(result.has_value()) << authenticator.describe(result.error());
    // The nonce is taken from the address the browser was given, so it is the one this attempt
    // really sent.
    const std::string nonce = QUrlQuery(QUrl(QString::fromStdString(opened))).queryItemValue("nonce").toStdString();
    EXPECT_EQ(result->nonce, nonce);
    // The token must verify against that same nonce, which ties the returned nonce to the returned
    // token.
    EXPECT_EQ(google.verifyIdToken(result->idToken, nonce)->email, "ann@example.com");
    EXPECT_FALSE(authenticator.isAuthorizing());
    // Even an address with the right scheme is refused once no attempt is running.
    EXPECT_FALSE(authenticator.handleRedirect(QUrl(QString::fromStdString(oauth().redirectURI()))));
}

TEST_F(GoogleAuthenticatorTest, EndsCancelledWhenTheBrowserFailsOrTheUserCancels) {
    // Returning false reports that no browser opened; the sign-in must then end by itself, as no
    // redirect will ever come.
    GoogleAuthenticator unopened(oauth(), http, [](const QUrl&) { return false; }, false);
    auto failed = QCoro::waitFor(unopened.signIn(nullptr));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(std::holds_alternative<GoogleAuthenticator::Cancelled>(failed.error()));
    EXPECT_FALSE(unopened.isAuthorizing());

    // The pointer is set after construction and read only when the timer fires during signIn, by
    // which time it points at the authenticator.
    GoogleAuthenticator* current = nullptr;
    GoogleAuthenticator abandoned(oauth(), http, [&](const QUrl&) {
        QTimer::singleShot(0, [&] { current->cancel(); });
        return true;
    }, false);
    current = &abandoned;
    auto cancelled = QCoro::waitFor(abandoned.signIn(nullptr));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(std::holds_alternative<GoogleAuthenticator::Cancelled>(cancelled.error()));
    // A cancelled sign-in has no message, so a caller has nothing to show for it.
    EXPECT_EQ(abandoned.describe(cancelled.error()), "");
    EXPECT_FALSE(abandoned.isAuthorizing());
    // Neither attempt got an authorization code, so the token endpoint must not have been asked.
    EXPECT_TRUE(google.tokenRequestBodies().empty());
}

TEST(GoogleAuthenticatorCallbackTest, WritesAHandlerEntryThatPassesTheAddressAsOneArgument) {
    QTemporaryDir dir;
    const std::filesystem::path applications = dir.path().toStdString() + "/applications";
    // The program path holds a space, a quote, a dollar sign, a backslash and a percent sign, each
    // of which needs care in an Exec line.
    auto path = GoogleAuthenticator::writeCallbackHandler(
        "com.example.apps.1234", "/opt/My Apps/ink\"sl$ate\\100%/inkslate", applications);
    ASSERT_TRUE(path.has_value()) << path.error().describe();
    std::ifstream in(*path);
    std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two layers of escaping apply. Quoting the argument puts a backslash before the quote, dollar
    // sign and backslash, and the entry's string format then doubles every backslash. So a quote
    // ends up behind two backslashes, a single backslash becomes four, and the percent sign is
    // doubled so that it is not read as a field code like %u.
    EXPECT_EQ(entry,
              "[Desktop Entry]\nType=Application\nName=Inkslate\nNoDisplay=true\n"
              "Exec=\"/opt/My Apps/ink\\\\\"sl\\\\$ate\\\\\\\\100%%/inkslate\" %u\n"
              "MimeType=x-scheme-handler/com.example.apps.1234;\n");

    // Refused in turn: an empty scheme, a leading digit, a space, a semicolon, which would end the
    // item in the MimeType list, and a line break, which would add a key of its own to the entry.
    for (const char* scheme : {"", "1abc", "a b", "x;rm -rf", "a\nExec=evil"}) {
        EXPECT_FALSE(GoogleAuthenticator::writeCallbackHandler(scheme, "/usr/bin/inkslate", applications)) << scheme;
    }
    // A line break in the program path would split the Exec line in the same way, so a valid
    // scheme does not help.
    EXPECT_FALSE(GoogleAuthenticator::writeCallbackHandler("ok", "/usr/bin/ink\nslate", applications));
}

TEST(GoogleAuthenticatorCallbackTest, UsesTheInstalledEntryOnlyWhereItHandlesTheScheme) {
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    // The folders are searched in the order given, the user's before the system's; neither exists
    // until install creates it.
    const std::filesystem::path user = root / "user", system = root / "system";
    auto install = [](const std::filesystem::path& folder, const std::string& entry) {
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the entry is on disk for the
        // next check. Installing again into the same folder replaces the old text.
        std::ofstream(folder / GoogleAuthenticator::installedEntryName) << entry;
    };
    const std::string scheme = "com.example.apps.1234";
    // The scheme is the second item of the list, so finding it takes a look at every item, not
    // just the first.
    const std::string handler = "[Desktop Entry]\nType=Application\nName=Inkslate\nExec=inkslate %u\n"
                                "MimeType=text/markdown;x-scheme-handler/" + scheme + ";\n";
    const std::string withoutScheme = "[Desktop Entry]\nType=Application\nName=Inkslate\nExec=inkslate %u\n";

    EXPECT_EQ(GoogleAuthenticator::installedCallbackHandler(scheme, {user, system}), std::nullopt);
    install(system, handler);
    EXPECT_EQ(GoogleAuthenticator::installedCallbackHandler(scheme, {user, system}),
              system / GoogleAuthenticator::installedEntryName);
    // Another client's scheme, even one this scheme starts with, is not this one.
    EXPECT_EQ(GoogleAuthenticator::installedCallbackHandler("com.example.apps.12", {user, system}), std::nullopt);
    // The reverse case: the installed scheme is only a beginning of the one asked for.
    EXPECT_EQ(GoogleAuthenticator::installedCallbackHandler(scheme + "5", {user, system}), std::nullopt);
    // The user's own entry of the same name shadows the system's, as on the desktop.
    install(user, withoutScheme);
    // The system's entry still handles the scheme, yet the search must stop at the user's file
    // instead of falling through to it.
    EXPECT_EQ(GoogleAuthenticator::installedCallbackHandler(scheme, {user, system}), std::nullopt);
    // A scheme listed only under an action is not the entry's.
    install(user, withoutScheme + "Actions=open;\n[Desktop Action open]\nName=Open\nExec=inkslate\n"
                                  "MimeType=x-scheme-handler/" + scheme + ";\n");
    EXPECT_EQ(GoogleAuthenticator::installedCallbackHandler(scheme, {user, system}), std::nullopt);
}

// Registration writes no entry of its own where an installed one handles the scheme; it only
// makes that one the handler.
TEST(GoogleAuthenticatorCallbackTest, RegistersTheInstalledEntryWithoutWritingOne) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    const std::string scheme = "com.example.apps.1234";
    std::filesystem::create_directories(root + "/system/applications");
    std::ofstream(root + "/system/applications/" + GoogleAuthenticator::installedEntryName)
        << "[Desktop Entry]\nType=Application\nName=Inkslate\nExec=inkslate %u\nMimeType=x-scheme-handler/" << scheme
        << ";\n";
    // Points the home, data and configuration folders into the temporary one, so the registration
    // cannot touch the associations of whoever runs the tests. The empty desktop names hide the
    // session the tests run in.
    const std::vector<std::pair<const char*, std::string>> environment = {
        {"HOME", root}, {"XDG_DATA_HOME", root + "/data"}, {"XDG_DATA_DIRS", root + "/system"},
        {"XDG_CONFIG_HOME", root + "/config"}, {"XDG_CURRENT_DESKTOP", ""}, {"DESKTOP_SESSION", ""}};
    // An empty optional marks a variable that was not set, which is different from one set to an
    // empty text.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
    for (const auto& [name, value] : environment) {
        saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, QByteArray::fromStdString(value));
    }

    auto registered = GoogleAuthenticator::registerCallbackHandler(scheme);

    // Restored before the first assertion, because a failing ASSERT leaves the function and would
    // pass the changed environment on to later tests.
    for (const auto& [name, value] : saved) value ? qputenv(name, *value) : qunsetenv(name);
    ASSERT_TRUE(registered.has_value()) << registered.error().describe();
    // The user's applications folder was not even created, so no entry was written there.
    EXPECT_FALSE(std::filesystem::exists(root + "/data/applications"));
    std::ifstream in(root + "/config/mimeapps.list");
    std::string associations((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The association names the installed file, which is how the desktop finds the program for the
    // scheme.
    EXPECT_NE(associations.find("x-scheme-handler/" + scheme + "=" + GoogleAuthenticator::installedEntryName),
              std::string::npos)
        << associations;
}

TEST_F(GoogleAuthenticatorTest, TheWaitingDialogsCancelEndsTheSignIn) {
    // The opener succeeds but no redirect follows, so only the dialog can end this attempt. The
    // final false of the other tests is left out here, and the waiting dialog appears.
    GoogleAuthenticator authenticator(oauth(), http, [](const QUrl&) { return true; });
    // Queued before the sign-in starts and fired once its event loop runs, when the dialog is
    // already visible. The dialog is looked up among the top-level widgets because the test holds
    // no pointer to it.
    QTimer::singleShot(0, [] {
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                box->button(QMessageBox::Cancel)->click();
            }
        }
    });
    auto result = QCoro::waitFor(authenticator.signIn(nullptr));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<GoogleAuthenticator::Cancelled>(result.error()));
    EXPECT_FALSE(authenticator.isAuthorizing());
}
