// The store and its signals first: Qt's keyword macros would rewrite them.
#include "core/notes/NoteStore.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/shell/account/KeychainTokenStore.h"
#include "app/shell/system/SingleInstance.h"
#include "app/shell/account/SyncController.h"
#include "platform/Log.h"
#include "platform/SecretStore.h"
#include "platform/VirtualScheduler.h"
#include "sync/client/HttpSession.h"
#include "tests/support/FakeGoogleOAuth.h"
#include "tests/support/RealSyncService.h"
#include "tests/support/FakeSyncService.h"
#include "tests/support/RecordingSyncEngine.h"

namespace inkslate {
namespace {

namespace fs = std::filesystem;
using namespace test;

constexpr const char* clientID = "1234-abc.apps.googleusercontent.com";
// How long any one step may take before the test gives up: far beyond what it needs, so that
// a loaded two-core machine is slower but never fails.
constexpr int patienceMs = 60'000;

// The whole sign-in as a user meets it: this process is the running Inkslate (its instance
// socket and its sync controller, the session going to the Secret Service), the test plays
// the browser, and the browser hands the redirect to the real executable, which passes it on
// and exits. Runs only on the private bus of WithSecretService.sh.
class SyncSignInExecutableTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("INKSLATE_SECRET_SERVICE")) GTEST_SKIP() << "needs a private Secret Service";
        auto probe = SecretStore::lookup(KeychainTokenStore::service, "probe");
        if (!probe) GTEST_SKIP() << "the Secret Service did not start: " << probe.error().message;
        withKeychain = true;
        ASSERT_TRUE(fs::exists(executable)) << executable;
        // The executable finds the data directory in its own defaults.
        fs::create_directories(home() / "config/Inkslate");
        std::ofstream(home() / "config/Inkslate/defaults.json")
            << R"({"InkslateDataDirectory": ")" << dataDirectory().string() << R"("})";
    }
    void TearDown() override {
        if (withKeychain) KeychainTokenStore(dataDirectory().string()).remove();
    }

    fs::path home() const { return fs::path(folder.path().toStdString()); }
    fs::path dataDirectory() const { return home() / "data"; }

    std::unique_ptr<SyncController> makeController(bool playBrowser) {
        SyncConfig config;
        config.serverURL = QUrl(QString::fromStdString(service.baseURL()));
        config.googleClientID = clientID;
        SyncController::Environment environment;
        environment.http = http;
        environment.makeAuthenticator = [this, playBrowser](const std::string& id) {
            GoogleOAuth::Endpoints endpoints{QUrl(QString::fromStdString(google.authorizationEndpoint())),
                                             QUrl(QString::fromStdString(google.tokenEndpoint()))};
            GoogleAuthenticator::BrowserOpener browser = [this, playBrowser](const QUrl& url) {
                if (!playBrowser) return false;
                const std::string address = url.toString().toStdString();
                QTimer::singleShot(0, [this, address] { approveAndHandBack(address); });
                return true;
            };
            auto made = std::make_unique<GoogleAuthenticator>(GoogleOAuth(id, endpoints), http, browser, false);
            authenticator = made.get();
            return made;
        };
        environment.anchorWindow = [] { return nullptr; };
        auto makeEngine = [this](NoteStore&, const fs::path& directory) {
            auto made = std::make_unique<RecordingSyncEngine>(directory);
            engine = made.get();
            return made;
        };
        return std::make_unique<SyncController>(store, dataDirectory(), config, makeEngine, std::move(environment));
    }

    // The user approves; the browser starts "inkslate <redirect>".
    void approveAndHandBack(const std::string& authorizationURL) {
        redirect = google.approve(authorizationURL, identity, code);
        browserLaunch = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home() / "config").string()));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        browserLaunch->setProcessEnvironment(environment);
        // Should the launch hang or its hand-off go astray, the sign-in ends instead of waiting
        // for good.
        QTimer::singleShot(patienceMs, authenticator, [this] { authenticator->cancel(); });
        QObject::connect(browserLaunch.get(), &QProcess::errorOccurred, authenticator,
                         [this] { authenticator->cancel(); });
        redirectToStart.start();
        browserLaunch->start(QString::fromStdString(executable.string()), {QString::fromStdString(redirect)});
    }

    bool withKeychain = false;
    QTemporaryDir folder;
    const fs::path executable = fs::path(INKSLATE_BINARY_DIR) / "app/inkslate";
    VirtualScheduler scheduler;
    NoteStore store{dataDirectory() / "notes", scheduler};
    // The real service, verifying the ID tokens Google's stand-in signs.
    RealSyncService service{StoreBackend::sqlite, clientID};
    FakeGoogleOAuth google{clientID, &service.openId()};
    std::shared_ptr<HttpSession> http = std::make_shared<HttpSession>();
    FakeIdentity identity{"google-ann", "ann@example.com", "Ann"};
    const std::string code = "code-that-must-stay-private";
    std::string redirect;
    std::unique_ptr<QProcess> browserLaunch;
    QElapsedTimer redirectToStart;
    RecordingSyncEngine* engine = nullptr;
    GoogleAuthenticator* authenticator = nullptr;
};

TEST_F(SyncSignInExecutableTest, TheBrowsersRedirectReachesTheRunningInstanceAndSignsIn) {
    SingleInstance instance(dataDirectory());
    ASSERT_EQ(instance.start(), SingleInstance::Outcome::primary);
    auto controller = makeController(true);
    QObject::connect(&instance, &SingleInstance::addressReceived, controller.get(),
                     [&](const QUrl& url) { controller->handleRedirect(url); });

    auto logs = std::make_shared<CapturingLogSink>();
    auto previousSink = Log::setSink(logs);
    QCoro::waitFor(controller->signIn());
    const auto elapsed = redirectToStart.nsecsElapsed();
    Log::setSink(previousSink);
    for (const auto& record : logs->records()) EXPECT_EQ(record.message.find(code), std::string::npos);

    ASSERT_TRUE(browserLaunch);
    // The launch may well have ended while the sign-in went on (waitForFinished answers false
    // for a process that already has).
    ASSERT_TRUE(browserLaunch->state() == QProcess::NotRunning || browserLaunch->waitForFinished(patienceMs));
    EXPECT_EQ(browserLaunch->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(browserLaunch->exitCode(), 0);
    // The executable handed the address over: it said nothing of the code.
    const QByteArray output = browserLaunch->readAllStandardOutput() + browserLaunch->readAllStandardError();
    EXPECT_FALSE(output.contains(QByteArray::fromStdString(code))) << output.toStdString();

    ASSERT_EQ(controller->signInError(), std::nullopt);
    ASSERT_TRUE(controller->account().has_value());
    const std::string accountID = service.accountID(identity);
    EXPECT_EQ(controller->account()->id, accountID);
    auto item = KeychainTokenStore(dataDirectory().string()).load();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->user.id, accountID);
    EXPECT_TRUE(service.isSessionOpen(item->token));
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"start(" + accountID + ")"});
    auto pull = engine->waitForPull();
    ASSERT_TRUE(pull.has_value());
    EXPECT_TRUE(pull->has_value()) << pull->error().description();
    RecordProperty("redirect_to_engine_start_ms", std::to_string(elapsed / 1'000'000));
    std::cout << "redirect to engine start: " << elapsed / 1000 << " us\n";

    // The next launch finds the session in the Secret Service.
    controller.reset();
    QElapsedTimer loading;
    loading.start();
    auto next = makeController(false);
    const auto loadTime = loading.nsecsElapsed();
    ASSERT_TRUE(next->account().has_value());
    EXPECT_EQ(engine->calls(), std::vector<std::string>{"start(" + accountID + ")"});
    auto restoredPull = engine->waitForPull();
    ASSERT_TRUE(restoredPull.has_value());
    EXPECT_TRUE(restoredPull->has_value());
    RecordProperty("keychain_load_at_start_up_us", std::to_string(loadTime / 1000));
    std::cout << "start-up with the keychain's session: " << loadTime / 1000 << " us\n";
}

}  // namespace
}  // namespace inkslate
