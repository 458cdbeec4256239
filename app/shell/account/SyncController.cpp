/*
 * Carries a sync session through its life: loaded from storage or obtained by sign-in, handed to
 * the engine, and dropped on sign-out or when the service rejects it. signIn() passes the Google
 * step, the sync service, the account question and the save before startSession() makes the
 * session current, so a failure on the way leaves the engine untouched. session_ and account_ are
 * set together and cleared together. Sign-out and rejection both stop the engine, remove the
 * stored session and then call endSession().
 */
#include "app/shell/account/SyncController.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QWidget>

#include "app/shell/account/KeychainTokenStore.h"
#include "platform/Check.h"
#include "platform/Log.h"
#include "sync/client/HTTPSyncAPI.h"
#include "sync/client/HttpSession.h"
#include "sync/client/SyncError.h"

namespace inkslate {

namespace {

const Log& log() {
    static const Log value("org.corvendal.inkslate", "sync");
    return value;
}

// Owns the client for as long as the request runs; the outcome is ignored.
QCoro::Task<> signOutAtService(std::shared_ptr<HTTPSyncAPI> api) {
    auto result = co_await api->signOut();
    if (!result) log().info("Sign-out at the sync service failed: " + result.error().description());
}

}  // namespace

SyncController::SyncController(NoteStore& store, const std::filesystem::path& dataDirectory, SyncConfig config,
                               const SyncEngineFactory& makeEngine, Environment environment, QObject* parent)
    : QObject(parent), config_(std::move(config)), environment_(std::move(environment)) {
    // Filled in first, because the default authenticator below captures it.
    if (!environment_.http) environment_.http = std::make_shared<HttpSession>();
    // The load member stands for the whole storage: when it is set, all three functions are taken
    // as given, so they must be supplied together.
    if (!environment_.storage.load) {
        auto keychain = std::make_shared<KeychainTokenStore>(dataDirectory.string());
        environment_.storage = SessionStorage{
            [keychain] { return keychain->load(); },
            [keychain](const SyncSession& session) { return keychain->save(session); },
            [keychain] { keychain->remove(); },
        };
    }
    if (!environment_.makeAuthenticator) {
        auto http = environment_.http;
        // authenticator() calls this only when endpoints are present, so the fallback is not
        // reached from there.
        environment_.makeAuthenticator = [http, endpoints = config_.googleEndpoints](const std::string& clientID) {
            return std::make_unique<GoogleAuthenticator>(GoogleOAuth(clientID, endpoints.value_or(GoogleOAuth::Endpoints{})),
                                                         http);
        };
    }
    if (!environment_.confirmAccountSwitch) environment_.confirmAccountSwitch = &SyncController::askAccountSwitch;
    if (!environment_.anchorWindow) environment_.anchorWindow = [] { return QApplication::activeWindow(); };
    if (!environment_.deviceName) environment_.deviceName = &SyncController::defaultDeviceName;

    engine_ = makeEngine(store, dataDirectory / "sync");
    INKSLATE_CHECK(engine_ != nullptr, "the engine factory made no engine");
    QPointer<SyncController> weak(this);
    // Set before a stored session can start the engine, so that a rejection of that session finds
    // its handler.
    engine_->setOnUnauthorized([weak] {
        if (weak) weak->handleUnauthorized();
    });

    auto stored = environment_.storage.load();
    if (stored && config_.serverURL) startSession(std::move(*stored), *config_.serverURL);
}

// Detaches the callback while the members still exist. The QPointer inside it turns null only in
// QObject's destructor, after engine_ and the rest are gone, so it would not stop a call made
// while they are being destroyed.
SyncController::~SyncController() { engine_->setOnUnauthorized({}); }

QCoro::Task<> SyncController::signIn() {
    if (!config_.serverURL) co_return;
    auto* google = authenticator();
    if (!google) co_return;
    if (signingIn_) co_return;
    // Set before the first co_await, so a second call made during the wait stops at the check
    // above.
    setSigningIn(true);
    setSignInError(std::nullopt);
    // The address and the HTTP session are copied into the coroutine, so the clean-up requests
    // below need nothing from a controller that may be gone.
    const QUrl serverURL = *config_.serverURL;
    // Everything below may outlive this controller's caller; stop quietly if it goes away.
    QPointer<SyncController> self(this);
    auto http = environment_.http;

    // Empty text: nothing to show.
    auto finishWith = [&self](const std::string& error) {
        if (!self) return;
        if (!error.empty()) self->setSignInError(error);
        self->setSigningIn(false);
    };

    auto credentials = co_await google->signIn(environment_.anchorWindow());
    if (!self) co_return;
    if (!credentials) {
        finishWith(google->describe(credentials.error()));
        co_return;
    }

    auto session = co_await HTTPSyncAPI::signIn(serverURL, credentials->idToken, credentials->nonce,
                                                environment_.deviceName(), http);
    if (!self) co_return;
    if (!session) {
        finishWith(session.error().description());
        co_return;
    }

    auto recorded = engine_->accountID();
    // Asked only when the engine has recorded an account with another id: with "17" recorded, a
    // session for "17" goes straight to the save, one for "18" asks first. The question comes
    // before the save, so a refusal leaves the stored session as it was.
    if (recorded && *recorded != session->user.id && !environment_.confirmAccountSwitch(session->user.email)) {
        // The service issued a session nobody will use: close it there before finishing.
        auto api = std::make_shared<HTTPSyncAPI>(serverURL, session->token, http);
        co_await api->signOut();
        finishWith({});
        co_return;
    }
    // The default question runs its own event loop, in which the controller can be destroyed just
    // as during a co_await.
    if (!self) co_return;

    if (auto saved = environment_.storage.save(*session); !saved) {
        // Not kept, so never used: close it at the service rather than leave it open.
        auto api = std::make_shared<HTTPSyncAPI>(serverURL, session->token, http);
        co_await api->signOut();
        finishWith(saved.error().errorDescription());
        co_return;
    }
    startSession(std::move(*session), serverURL);
    finishWith({});
}

void SyncController::signOut() {
    if (session_ && config_.serverURL) {
        // The token must be read before endSession() clears session_. The request is not awaited,
        // so the local steps below do not depend on the service answering.
        signOutAtService(std::make_shared<HTTPSyncAPI>(*config_.serverURL, session_->token, environment_.http));
    }
    engine_->stop();
    environment_.storage.remove();
    endSession();
}

bool SyncController::handleRedirect(const QUrl& url) {
    // The authenticator is kept after its first use, so its presence alone does not mean that a
    // sign-in is running; signingIn_ tells that.
    if (signingIn_ && authenticator_ && authenticator_->handleRedirect(url)) return true;
    // The address may hold a sign-in code: say only that it was not used.
    log().notice("An address handed to Inkslate was ignored: no sign-in waits for it");
    return false;
}

void SyncController::startSession(SyncSession session, const QUrl& serverURL) {
    auto api = std::make_shared<HTTPSyncAPI>(serverURL, session.token, environment_.http);
    // Copied out before the session is moved into the member. The engine starts last, when
    // session_ and account_ are set and accountChanged has gone out, so whatever it triggers finds
    // the new account in place.
    std::string accountID = session.user.id;
    session_ = std::move(session);
    account_ = session_->user;
    emit accountChanged();
    engine_->start(std::move(api), std::move(accountID));
}

// Unlike signOut(), sends no request, as the service has already refused this token.
void SyncController::handleUnauthorized() {
    engine_->stop();
    environment_.storage.remove();
    endSession();
    // Say why the account disappeared from the settings.
    setSignInError(SyncError::unauthorized().errorDescription());
}

void SyncController::endSession() {
    session_.reset();
    // Both members are empty before the signal goes out, so listeners read the signed-out state;
    // without an account there is nothing to announce.
    if (account_) {
        account_.reset();
        emit accountChanged();
    }
}

void SyncController::setSigningIn(bool value) {
    if (signingIn_ == value) return;
    signingIn_ = value;
    emit isSigningInChanged();
}

void SyncController::setSignInError(std::optional<std::string> value) {
    if (signInError_ == value) return;
    signInError_ = std::move(value);
    emit signInErrorChanged();
}

// Makes the authenticator on first use and returns null while the client id or the endpoints are
// missing, on which signIn() gives up. The same object is reused, so handleRedirect() reaches the
// one the running sign-in waits on.
GoogleAuthenticator* SyncController::authenticator() {
    if (!authenticator_ && config_.googleClientID && config_.googleEndpoints) {
        authenticator_ = environment_.makeAuthenticator(*config_.googleClientID);
    }
    return authenticator_.get();
}

std::string SyncController::defaultDeviceName() {
    QFile machineInfo(QStringLiteral("/etc/machine-info"));
    if (machineInfo.open(QIODevice::ReadOnly)) {
        while (!machineInfo.atEnd()) {
            QString line = QString::fromUtf8(machineInfo.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) continue;
            // The prefix is 16 characters long. From PRETTY_HOSTNAME="Desk" this leaves "Desk"
            // with its quotes, 6 characters, and the step below keeps the 4 between them. An empty
            // value is passed over, so the plain host name is used in the end.
            QString value = line.mid(16);
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
                value = value.mid(1, value.size() - 2);
            }
            if (!value.isEmpty()) return value.toStdString();
        }
    }
    QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? "Linux" : host.toStdString();
}

bool SyncController::askAccountSwitch(const std::string& email) {
    const QString address = QString::fromStdString(email);
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(QStringLiteral("Sync with %1?").arg(address));
    box.setInformativeText(
        QStringLiteral("This computer synced with a different account before. Its notes stay on this computer and "
                       "will be added to %1.")
            .arg(address));
    auto* sync = box.addButton(QStringLiteral("Sync"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(sync);
    box.exec();
    // Cancel and the Escape key both end with another button than Sync, so they answer false.
    return box.clickedButton() == sync;
}

}  // namespace inkslate
