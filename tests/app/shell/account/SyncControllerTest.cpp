/*
 * Drives a SyncController through sign-in, start-up, sign-out and redirects without a real
 * browser, keyring or Google. The fixture hands the controller an environment of callbacks that
 * read and write its own fields, so a test sets a field, acts on the controller and then reads the
 * fields back. A sign-in goes from the controller to an authenticator, to the played browser, back
 * as a redirect, and on to the service, the session storage and the engine. The same fixture runs
 * on a service double or on the real service. Answers arrive on the Qt event loop, so a test has
 * to run that loop before it checks them.
 */
#include <gtest/gtest.h>

// Before Qt, whose keyword macros would rewrite the store's signals.
#include "core/notes/NoteStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <QCoroTask>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "app/shell/account/SyncController.h"
#include "platform/Log.h"
#include "platform/VirtualScheduler.h"
#include "sync/client/HttpSession.h"
#include "sync/engine/SyncEngine.h"
#include "tests/support/FakeGoogleOAuth.h"
#include "tests/support/FakeSyncService.h"
#include "tests/support/RealSyncService.h"
#include "tests/support/RecordingSyncEngine.h"

using namespace inkslate;
using namespace inkslate::test;

namespace {

constexpr const char* clientID = "1234-abc.apps.googleusercontent.com";
const std::string signedOutText = "You were signed out. Sign in again to keep syncing.";

// Runs the event loop until the condition holds (network answers arrive on it); bounded.
bool waitUntil(const std::function<bool()>& condition) {
    // Ten seconds at most, so a condition that never comes true fails the test instead of hanging
    // it.
    QDeadlineTimer deadline(10'000);
    while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked once more, so a condition met in the last round before the deadline still counts.
    return condition();
}

// What the user does in the browser when the authorisation address opens.
enum class Browser { approve, deny, fails, abandon, stays };

// On the double, or on the real service (behind its recording proxy), which verifies the ID
// tokens Google's stand-in signs.
template <typename Service>
class SyncControllerTestOn : public ::testing::Test {
protected:
    SyncControllerTestOn() {
        if constexpr (std::is_same_v<Service, FakeSyncService>)
            service.setIdTokenVerifier([this](const std::string& idToken, const std::string& nonce) {
                return google.verifyIdToken(idToken, nonce);
            });
    }
    // Static because it runs in the initializer of service, before the fixture is complete. Both
    // branches return a temporary, which is built directly in the member, so Service need not be
    // movable.
    static Service startService() {
        if constexpr (std::is_same_v<Service, RealSyncService>) return Service(StoreBackend::sqlite, clientID);
        else return Service();
    }
    // Called while google is being initialized, so service must already exist; the order of the
    // members ensures that. On the real service it gives the provider that the service itself
    // holds, so tokens signed through it can be verified there. On the double there is none.
    TestOpenIdProvider* provider() {
        if constexpr (std::is_same_v<Service, RealSyncService>) return &service.openId();
        else return nullptr;
    }

    // Either value can be left out, to test a build that is only partly configured.
    SyncConfig config(bool withAddress = true, bool withClient = true) const {
        SyncConfig value;
        if (withAddress) value.serverURL = QUrl(QString::fromStdString(service.baseURL()));
        if (withClient) value.googleClientID = clientID;
        return value;
    }

    // The callbacks capture this fixture, so a controller must not outlive it; the tests keep
    // theirs in local variables. Fields that are copied while the engine is built, such as
    // recordedAccount, have to be set before this call, whereas saveFails, acceptSwitch and
    // browser are read when a callback runs and can change later.
    std::unique_ptr<SyncController> makeController(SyncConfig configuration, SyncEngineFactory realEngine = {}) {
        SyncController::Environment environment;
        environment.http = http;
        // Stands in for the keyring with three callbacks: load, save and remove.
        environment.storage = SyncController::SessionStorage{
            [this] { return stored; },
            [this](const SyncSession& session) -> std::expected<void, KeychainError> {
                // Refuses before the assignment, so a failed save leaves the earlier content of
                // stored untouched.
                if (saveFails) return std::unexpected(KeychainError{2, "The keyring is locked."});
                stored = session;
                return {};
            },
            [this] {
                stored.reset();
                // Counts removals even when nothing was stored, which lets a test see that the
                // storage was cleared anyway.
                ++removals;
            },
        };
        environment.makeAuthenticator = [this](const std::string& id) {
            GoogleOAuth::Endpoints endpoints{QUrl(QString::fromStdString(google.authorizationEndpoint())),
                                             QUrl(QString::fromStdString(google.tokenEndpoint()))};
            auto made = std::make_unique<GoogleAuthenticator>(
                GoogleOAuth(id, endpoints), http, [this](const QUrl& url) { return openBrowser(url); }, false);
            // The controller takes ownership on return. This raw pointer stays usable only as long
            // as the controller keeps the authenticator.
            authenticator = made.get();
            return made;
        };
        environment.confirmAccountSwitch = [this](const std::string& email) {
            // Recorded before answering, so a test can tell a refused question from one that was
            // not asked.
            questions.push_back(email);
            return acceptSwitch;
        };
        environment.anchorWindow = [] { return nullptr; };
        environment.deviceName = [] { return std::string("Test Computer"); };
        auto makeEngine = [this](NoteStore&, const std::filesystem::path& directory) {
            auto made = std::make_unique<RecordingSyncEngine>(directory);
            // Copies the account when the engine is built; a later change to recordedAccount does
            // not reach this engine.
            made->setAccountID(recordedAccount);
            engine = made.get();
            return made;
        };
        // Without a factory the recording engine is used. With a real one the engine field is not
        // set, so such a test must go through controller->engine().
        return std::make_unique<SyncController>(store, dataDirectory(), std::move(configuration),
                                                realEngine ? realEngine : makeEngine, std::move(environment));
    }

    // Plays the browser once the event loop runs again, as a real one answers later.
    bool openBrowser(const QUrl& url) {
        // Counts attempts, including those where the browser fails to open.
        ++browserOpenings;
        if (browser == Browser::fails) return false;
        const std::string address = url.toString().toStdString();
        openedAddress = address;
        // Leaves the sign-in waiting with its address recorded, so the test can deliver redirects
        // itself.
        if (browser == Browser::stays) return true;
        // Calling back from inside the opener would answer before the authenticator has returned
        // from it. The address is captured by value because url is only a reference, while browser
        // and identity are read when the timer fires.
        QTimer::singleShot(0, [this, address] {
            switch (browser) {
            case Browser::approve:
                authenticator->handleRedirect(QUrl(QString::fromStdString(google.approve(address, identity))));
                break;
            case Browser::deny:
                authenticator->handleRedirect(QUrl(QString::fromStdString(google.deny(address))));
                break;
            case Browser::abandon:
                authenticator->cancel();
                break;
            // Both returned above; they are listed so that the switch names each value of the
            // enum.
            case Browser::fails:
            case Browser::stays:
                break;
            }
        });
        return true;
    }

    // Runs the event loop until the coroutine ends, which also lets the browser's timer and the
    // network answers through.
    void signIn(SyncController& controller) { QCoro::waitFor(controller.signIn()); }

    std::filesystem::path dataDirectory() const { return std::filesystem::path(dir.path().toStdString()); }

    // The order of these members matters: the directory and the scheduler must exist before the
    // store that uses them, and service before google, whose initializer calls provider().
    // Destruction runs in reverse, so the directory is deleted last.
    QTemporaryDir dir;
    VirtualScheduler scheduler;
    NoteStore store{dataDirectory() / "notes", scheduler};
    Service service = startService();
    FakeGoogleOAuth google{clientID, provider()};
    std::shared_ptr<HttpSession> http = std::make_shared<HttpSession>();
    FakeIdentity identity{"google-ann", "ann@example.com", "Ann"};

    std::optional<SyncSession> stored;
    bool saveFails = false;
    int removals = 0;
    // The account that a newly built engine reports as already synced. With nullopt a sign-in
    // raises no question.
    std::optional<std::string> recordedAccount;
    bool acceptSwitch = true;
    std::vector<std::string> questions;
    Browser browser = Browser::approve;
    int browserOpenings = 0;
    std::string openedAddress;
    // Both pointers are borrowed from the latest controller and dangle once it is destroyed.
    RecordingSyncEngine* engine = nullptr;
    GoogleAuthenticator* authenticator = nullptr;
};
using SyncControllerTest = SyncControllerTestOn<FakeSyncService>;
using SyncControllerOnServiceTest = SyncControllerTestOn<RealSyncService>;

}  // namespace

TEST_F(SyncControllerOnServiceTest, SignInStoresTheSessionAndStartsTheEngineWithIt) {
    auto controller = makeController(config());
    // The engine is built together with the controller, before anyone signs in, and gets its own
    // folder under the data directory.
    EXPECT_EQ(engine->directory(), dataDirectory() / "sync");
    signIn(*controller);

    const std::string accountID = service.accountID(identity);
    ASSERT_TRUE(controller->account().has_value());
    EXPECT_EQ(controller->account()->email, "ann@example.com");
    EXPECT_EQ(controller->signInError(), std::nullopt);
    EXPECT_FALSE(controller->isSigningIn());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->user.id, accountID);
    EXPECT_TRUE(service.isSessionOpen(stored->token));
    EXPECT_TRUE(questions.empty());
    // Exactly one call: the engine is started once, with the service's account ID rather than
    // Google's.
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"start(" + accountID + ")"});

    // The engine's client carries the new session: its pull is authorised.
    auto pull = engine->waitForPull();
    // The outer optional tells whether a pull finished at all, the inner result whether it
    // succeeded.
    ASSERT_TRUE(pull.has_value());
    EXPECT_TRUE(pull->has_value()) << pull->error().description();
    auto signIns = service.requests(Route::signIn);
    ASSERT_EQ(signIns.size(), 1u);
    // The name comes from the environment's deviceName callback and must reach the service in the
    // request body.
    EXPECT_NE(signIns[0].body.find("\"deviceName\":\"Test Computer\""), std::string::npos);
}

TEST_F(SyncControllerTest, AFailedSignInShowsWhyAndLeavesEverythingSignedOut) {
    struct Case {
        const char* name;
        Browser browser;
        // Prepares the failure just before the sign-in; it is empty where the browser's behaviour
        // is enough.
        std::function<void()> inject;
        std::optional<std::string> error;
    };
    // A refusal reported by the provider is shown as text, but giving up or a browser that does
    // not open leaves no error. The 500 row gets past Google and fails only at the service, whose
    // "message" field becomes the shown text. The 400 row shows Google's error code in brackets.
    const Case cases[] = {
        // Google's stand-in is on loopback: another provider's words.
        {"denied", Browser::deny, {}, "Sign-in was cancelled."},
        {"token error with 400", Browser::approve,
         [this] { google.failNextTokenRequest(400, R"({"error":"invalid_grant"})"); },
         "Sign-in failed (invalid_grant)."},
        {"service 500", Browser::approve,
         [this] {
             service.failRequest(Route::signIn, 1, 500, R"({"message":"The service is down."})");
         },
         "The service is down."},
        {"cancelled", Browser::abandon, {}, std::nullopt},
        {"browser does not open", Browser::fails, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        browser = c.browser;
        if (c.inject) c.inject();
        // Each row gets a new controller, so an error from the row before cannot carry over.
        auto controller = makeController(config());
        signIn(*controller);
        EXPECT_EQ(controller->signInError(), c.error);
        EXPECT_FALSE(controller->isSigningIn());
        EXPECT_EQ(controller->account(), std::nullopt);
        EXPECT_EQ(stored, std::nullopt);
        // The engine must not be touched at all, not even with a stop.
        EXPECT_TRUE(engine->calls().empty());
        EXPECT_FALSE(authenticator->isAuthorizing());
    }
}

TEST_F(SyncControllerOnServiceTest, AnotherAccountIsSyncedOnlyWhenTheUserAgrees) {
    // Set before the controller is made, since the engine copies it while being built.
    recordedAccount = "someone-else";
    acceptSwitch = false;
    auto controller = makeController(config());
    signIn(*controller);
    EXPECT_EQ(questions, std::vector<std::string>{"ann@example.com"});
    EXPECT_EQ(controller->account(), std::nullopt);
    EXPECT_EQ(controller->signInError(), std::nullopt);
    EXPECT_FALSE(controller->isSigningIn());
    EXPECT_EQ(stored, std::nullopt);
    EXPECT_TRUE(engine->calls().empty());
    // By the time the question is asked, the service has already opened a session. Refusing must
    // close it again, or it would stay open with nobody holding its token.
    EXPECT_EQ(service.requests(Route::signOut).size(), 1u);

    // The same controller is used again, which shows that a refusal does not block a later
    // sign-in.
    acceptSwitch = true;
    signIn(*controller);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(controller->account().has_value());
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"start(" + service.accountID(identity) + ")"});

    // The account the engine now records asks nothing.
    controller->signOut();
    signIn(*controller);
    // Still two: the question depends on the engine's recorded account, and signing out does not
    // clear that.
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_TRUE(controller->account().has_value());
    EXPECT_TRUE(engine->waitForPull().has_value());
}

TEST_F(SyncControllerOnServiceTest, AFailedSaveClosesTheNewSessionAndShowsTheError) {
    saveFails = true;
    auto controller = makeController(config());
    signIn(*controller);
    // The storage's own error text is shown unchanged.
    EXPECT_EQ(controller->signInError(), "The keyring is locked.");
    EXPECT_EQ(controller->account(), std::nullopt);
    EXPECT_TRUE(engine->calls().empty());
    auto signOuts = service.requests(Route::signOut);
    ASSERT_EQ(signOuts.size(), 1u);
    auto bearer = signOuts[0].header("Authorization");
    ASSERT_TRUE(bearer.has_value());
    // The token was never stored, so the recorded request is the only place to read it from.
    // Cutting off the seven characters of "Bearer " leaves the bare token, which the service must
    // no longer accept.
    EXPECT_FALSE(service.isSessionOpen(bearer->substr(std::string("Bearer ").size())));
}

TEST_F(SyncControllerOnServiceTest, ASecondSignInWhileOneRunsDoesNothing) {
    auto controller = makeController(config());
    // The coroutine runs at once up to its first wait, so the sign-in is already marked as running
    // when this call returns.
    auto first = controller->signIn();
    EXPECT_TRUE(controller->isSigningIn());
    // The second call has to finish by itself, without opening another browser or ending the first
    // attempt.
    QCoro::waitFor(controller->signIn());
    QCoro::waitFor(std::move(first));
    EXPECT_EQ(browserOpenings, 1);
    EXPECT_EQ(service.requests(Route::signIn).size(), 1u);
    EXPECT_TRUE(controller->account().has_value());
    EXPECT_TRUE(engine->waitForPull().has_value());
}

TEST_F(SyncControllerTest, SignInNeedsAnAddressAndAClient) {
    // Covers a missing address, a missing client and both missing.
    for (auto [address, client] : {std::pair{false, true}, {true, false}, {false, false}}) {
        auto controller = makeController(config(address, client));
        signIn(*controller);
        // The check comes before the browser, so the user is not sent to a sign-in that could not
        // be completed.
        EXPECT_EQ(browserOpenings, 0);
        EXPECT_FALSE(controller->isSigningIn());
        EXPECT_EQ(controller->signInError(), std::nullopt);
    }
}

TEST_F(SyncControllerOnServiceTest, StartUpUsesAStoredSessionOnlyWithAnAddress) {
    // Opened directly at the service, without a sign-in request, so the check for no such requests
    // at the end stays meaningful.
    const std::string token = service.openSession(identity);
    const SyncSession session{token, SyncAccount{service.accountID(identity), "ann@example.com", "Ann"}};
    struct Case {
        bool stored, address, client, started;
    };
    // The second row starts without a client ID: that is needed only to sign in, while a stored
    // token needs just an address to be used.
    for (auto c : {Case{true, true, true, true}, Case{true, true, false, true}, Case{true, false, true, false},
                   Case{false, true, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.stored << c.address << c.client);
        // Filled before the controller is made, because the session is loaded during construction.
        stored = c.stored ? std::optional(session) : std::nullopt;
        auto controller = makeController(config(c.address, c.client));
        // Checked without running the event loop first, so start-up has to decide within the
        // constructor.
        EXPECT_EQ(controller->account().has_value(), c.started);
        EXPECT_EQ(engine->isStarted(), c.started);
        if (c.started) {
            EXPECT_EQ(engine->calls(), std::vector<std::string>{"start(" + session.user.id + ")"});
            auto pull = engine->waitForPull();
            ASSERT_TRUE(pull && pull->has_value());
        }
        // A stored session that cannot be used stays for a later launch.
        EXPECT_EQ(stored.has_value(), c.stored);
    }
    // Across all four rows, start-up contacts neither the service's sign-in nor Google.
    EXPECT_TRUE(service.requests(Route::signIn).empty());
    EXPECT_TRUE(google.tokenRequestBodies().empty());
}

TEST_F(SyncControllerOnServiceTest, SignOutEndsLocallyAtOnceAndAtTheServiceAfterwards) {
    const std::string token = service.openSession(identity);
    stored = SyncSession{token, SyncAccount{service.accountID(identity), "ann@example.com", std::nullopt}};
    auto controller = makeController(config());
    ASSERT_TRUE(controller->account().has_value());
    auto* recorded = engine;

    controller->signOut();
    // No event loop has run since signOut, so the account, the storage and the engine must all be
    // settled before that call returns.
    EXPECT_EQ(controller->account(), std::nullopt);
    EXPECT_EQ(stored, std::nullopt);
    EXPECT_EQ(recorded->calls().back(), "stop");
    // The request outlives the controller that started it.
    controller.reset();
    // The closing request still needs the event loop to finish. From here on engine and recorded
    // point to a destroyed object and must not be used.
    ASSERT_TRUE(waitUntil([&] { return !service.isSessionOpen(token); }));
    EXPECT_EQ(service.requests(Route::signOut).size(), 1u);
}

TEST_F(SyncControllerOnServiceTest, SignOutWhileSignedOutStillClearsTheKeychain) {
    auto controller = makeController(config());
    controller->signOut();
    // Clearing does not depend on a signed-in account, so a leftover item cannot come back at the
    // next launch.
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"stop"});
    // With no session there is no token to end, so nothing is sent.
    EXPECT_TRUE(service.requests(Route::signOut).empty());
}

TEST_F(SyncControllerOnServiceTest, ARejectedSessionSignsOutLocallyAndSaysSo) {
    const std::string token = service.openSession(identity);
    stored = SyncSession{token, SyncAccount{service.accountID(identity), "ann@example.com", std::nullopt}};
    auto controller = makeController(config());
    // Plays the engine's report that the service refused its token.
    engine->fireUnauthorized();
    EXPECT_EQ(controller->account(), std::nullopt);
    EXPECT_EQ(stored, std::nullopt);
    EXPECT_EQ(controller->signInError(), signedOutText);
    EXPECT_EQ(engine->calls().back(), "stop");
    // Gives a request that was queued a chance to leave before the check that none was sent.
    QCoreApplication::processEvents();
    // The service has already rejected the token, so there is nothing to close there.
    EXPECT_TRUE(service.requests(Route::signOut).empty());
}

// The sync engine itself meets the rejection on its pull: it stops, and the controller forgets
// the session and says why.
TEST_F(SyncControllerOnServiceTest, AnUnauthorisedPullOfTheRealEngineSignsOut) {
    const std::string token = service.openSession(identity);
    stored = SyncSession{token, SyncAccount{service.accountID(identity), "ann@example.com", std::nullopt}};
    // Ended before the controller starts, so the first pull already meets the refusal.
    ASSERT_TRUE(service.endSession(token));  // ended elsewhere: the service refuses it
    auto controller = makeController(config(), SyncEngine::factory(scheduler));
    // Virtual time does not pass by itself; this runs the work that is due now, while the network
    // answer still comes through the event loop below.
    scheduler.advance(0);
    ASSERT_TRUE(waitUntil([&] { return !controller->account().has_value(); }));
    EXPECT_EQ(stored, std::nullopt);
    // One rejection must lead to one removal, not to a second sign-out.
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(controller->signInError(), signedOutText);
    EXPECT_FALSE(controller->engine().isSyncing());
    // The reason is shown as the controller's sign-in error, so the engine must not report the
    // same event as an error of its own.
    EXPECT_EQ(controller->engine().lastError(), std::nullopt);
}

TEST_F(SyncControllerOnServiceTest, ARedirectIsTakenOnlyOnTheCallbackSchemeWhileASignInWaits) {
    browser = Browser::stays;
    auto controller = makeController(config());
    const QString scheme = QString::fromStdString(GoogleOAuth(clientID).callbackScheme());
    // The scheme is right but no attempt is waiting, so the redirect is refused.
    EXPECT_FALSE(controller->handleRedirect(QUrl(scheme + ":/oauth2redirect?code=early&state=early")));

    auto running = controller->signIn();
    // The address is recorded when the browser is opened, and its state parameter is needed below.
    ASSERT_TRUE(waitUntil([&] { return !openedAddress.empty(); }));
    EXPECT_FALSE(controller->handleRedirect(QUrl("https://example.com/oauth2redirect?code=other&state=other")));
    EXPECT_TRUE(controller->isSigningIn());

    // A forged redirect on the scheme (another program, a web page) does not end the sign-in:
    // a wrong state, no state, or the right state only as a second item.
    const QUrl redirect(QString::fromStdString(google.approve(openedAddress, identity)));
    // Read from the opened address, so the third forgery can carry the real value behind a false
    // one.
    const QString state = QUrlQuery(QUrl(QString::fromStdString(openedAddress))).queryItemValue("state");
    auto logs = std::make_shared<CapturingLogSink>();
    auto previousSink = Log::setSink(logs);
    // In the third query the first state is "x" and the genuine one comes second. A check that
    // accepted any matching item would let it through.
    for (const QString& query : {QStringLiteral("code=forged&state=not-this-attempt"), QStringLiteral("code=forged"),
                                 QStringLiteral("error=access_denied&state=x&state=") + state}) {
        QUrl forged(scheme + ":/oauth2redirect");
        forged.setQuery(query);
        EXPECT_FALSE(controller->handleRedirect(forged)) << query.toStdString();
        // The attempt has to survive each forgery, or another program could end a sign-in just by
        // sending a redirect.
        EXPECT_TRUE(controller->isSigningIn());
        EXPECT_TRUE(authenticator->isAuthorizing());
    }
    Log::setSink(previousSink);
    const auto records = logs->records();
    // One line for each forged redirect. The two refused earlier came before the sink was set and
    // are not counted.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const LogRecord& record) {
                                return record.message.find("Ignored a sign-in redirect") == 0;
                            }),
              3);
    // "forged" is the code in two of the queries, so finding it would mean that a redirect's
    // contents reach the log.
    for (const auto& record : records) EXPECT_EQ(record.message.find("forged"), std::string::npos) << record.message;

    // This genuine redirect was made before the forgeries, so taking it now shows that they left
    // the waiting attempt unchanged.
    EXPECT_TRUE(controller->handleRedirect(redirect));
    QCoro::waitFor(std::move(running));
    EXPECT_TRUE(controller->account().has_value());
    // Once signed in, the same address again is ignored.
    EXPECT_FALSE(controller->handleRedirect(redirect));
    // Neither the forgeries nor the repeated address led to another request at the service.
    EXPECT_EQ(service.requests(Route::signIn).size(), 1u);
}
