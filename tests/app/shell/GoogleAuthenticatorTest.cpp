/*
 * Runs the Google sign-in from start to finish against a fake OAuth server, without a browser or a
 * network account. Each test passes the authenticator a function that receives the authorization
 * address in place of the browser, and whose answer says whether it opened. The redirect, the
 * cancel or the click on the dialog is queued with a zero timer, so it arrives once the event loop
 * runs while signIn waits. A separate test checks the desktop entry that routes the callback
 * scheme back to the program.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroTask>

#include <fstream>
#include <iterator>

#include "app/shell/GoogleAuthenticator.h"
#include "sync/client/HttpSession.h"
#include "tests/support/FakeGoogleOAuth.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

constexpr const char* clientID = "1234-abc.apps.googleusercontent.com";

class GoogleAuthenticatorTest : public ::testing::Test {
protected:
    // Points both endpoints at the fake, so the addresses opened and the token requests go there.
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
    GoogleAuthenticator authenticator(oauth(), http, [&](const QUrl& url) {
        opened = url.toString().toStdString();
        // The timer fires after the opener has returned and signIn has begun to wait. The
        // references stay valid because waitFor below does not return until the attempt is over.
        QTimer::singleShot(0, [&] {
            // Only the callback scheme, only while waiting.
            EXPECT_FALSE(authenticator.handleRedirect(QUrl("https://evil.example.com/?code=x")));
            EXPECT_TRUE(authenticator.handleRedirect(QUrl(QString::fromStdString(google.approve(opened, identity)))));
            // The redirect just before this one ended the wait, so a second approval of the same
            // address is refused.
            EXPECT_FALSE(authenticator.handleRedirect(QUrl(QString::fromStdString(google.approve(opened, identity)))));
        });
        return true;
    }, false);

    auto result = QCoro::waitFor(authenticator.signIn(nullptr));
    ASSERT_TRUE(result.has_value()) << GoogleAuthenticator::describe(result.error());
    // The nonce is read back from the address that was opened, which ties the returned value and
    // the ID token to this very attempt.
    const std::string nonce = QUrlQuery(QUrl(QString::fromStdString(opened))).queryItemValue("nonce").toStdString();
    EXPECT_EQ(result->nonce, nonce);
    EXPECT_EQ(google.verifyIdToken(result->idToken, nonce)->email, "ann@example.com");
    EXPECT_FALSE(authenticator.isAuthorizing());
    EXPECT_FALSE(authenticator.handleRedirect(QUrl(QString::fromStdString(oauth().redirectURI()))));
}

TEST_F(GoogleAuthenticatorTest, EndsCancelledWhenTheBrowserFailsOrTheUserCancels) {
    GoogleAuthenticator unopened(oauth(), http, [](const QUrl&) { return false; }, false);
    auto failed = QCoro::waitFor(unopened.signIn(nullptr));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(std::holds_alternative<GoogleAuthenticator::Cancelled>(failed.error()));
    EXPECT_FALSE(unopened.isAuthorizing());

    // The opener reaches the authenticator through this pointer, so it has to be set before signIn
    // calls the opener.
    GoogleAuthenticator* current = nullptr;
    GoogleAuthenticator abandoned(oauth(), http, [&](const QUrl&) {
        QTimer::singleShot(0, [&] { current->cancel(); });
        return true;
    }, false);
    current = &abandoned;
    auto cancelled = QCoro::waitFor(abandoned.signIn(nullptr));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(std::holds_alternative<GoogleAuthenticator::Cancelled>(cancelled.error()));
    // Cancelling is the user's own choice, so its description is empty and there is no message to
    // show.
    EXPECT_EQ(GoogleAuthenticator::describe(cancelled.error()), "");
    EXPECT_FALSE(abandoned.isAuthorizing());
    // Neither attempt got a code, so neither asked the token endpoint for anything.
    EXPECT_TRUE(google.tokenRequestBodies().empty());
}

TEST(GoogleAuthenticatorCallbackTest, WritesAHandlerEntryThatPassesTheAddressAsOneArgument) {
    QTemporaryDir dir;
    const std::filesystem::path applications = dir.path().toStdString() + "/applications";
    auto path = GoogleAuthenticator::writeCallbackHandler(
        "com.example.apps.1234", "/opt/My Apps/ink\"sl$ate\\100%/inkslate", applications);
    ASSERT_TRUE(path.has_value()) << path.error().describe();
    std::ifstream in(*path);
    std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The path is escaped twice, first for the quoted argument and then for the entry's string
    // value. The quote and the dollar sign each get two backslashes in front, the single backslash
    // becomes four, and the percent sign is doubled so it is not read as a field code. The space
    // needs just the quotes.
    EXPECT_EQ(entry,
              "[Desktop Entry]\nType=Application\nName=Inkslate\nNoDisplay=true\n"
              "Exec=\"/opt/My Apps/ink\\\\\"sl\\\\$ate\\\\\\\\100%%/inkslate\" %u\n"
              "MimeType=x-scheme-handler/com.example.apps.1234;\n");

    // Refused are an empty scheme, one that starts with a digit, and ones with a space, a
    // semicolon or a line break. The last would add a line of its own to the entry.
    for (const char* scheme : {"", "1abc", "a b", "x;rm -rf", "a\nExec=evil"}) {
        EXPECT_FALSE(GoogleAuthenticator::writeCallbackHandler(scheme, "/usr/bin/inkslate", applications)) << scheme;
    }
    EXPECT_FALSE(GoogleAuthenticator::writeCallbackHandler("ok", "/usr/bin/ink\nslate", applications));
}

TEST_F(GoogleAuthenticatorTest, TheWaitingDialogsCancelEndsTheSignIn) {
    // The opener reports success and no redirect follows, so the click on Cancel is what ends the
    // wait. Without the last argument that the other tests pass as false, the waiting dialog
    // appears.
    GoogleAuthenticator authenticator(oauth(), http, [](const QUrl&) { return true; });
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
