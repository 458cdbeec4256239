#pragma once

#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/account/GoogleAuthenticator.h"
#include "app/shell/account/KeychainError.h"
#include "app/shell/account/SyncConfiguration.h"
#include "sync/SyncEngineInterface.h"
#include "sync/client/SyncSession.h"

class QWidget;

namespace inkslate {

class HttpSession;
class NoteStore;

// Sign-in and the sync engine: restores the stored session at start-up, runs the Google and
// sync-service sign-in, asks before this computer syncs with another account, stores the
// session, starts and stops the engine, signs out, and signs out locally when the service
// rejects the session. Main thread only; lives as long as the application.
class SyncController : public QObject {
    Q_OBJECT
public:
    // Where the session is kept; the data directory's Secret Service item by default.
    struct SessionStorage {
        std::function<std::optional<SyncSession>()> load;
        std::function<std::expected<void, KeychainError>(const SyncSession&)> save;
        std::function<void()> remove;
    };
    // What the controller reaches outside itself; every member left empty gets the
    // application's own.
    struct Environment {
        std::shared_ptr<HttpSession> http;
        SessionStorage storage;
        std::function<std::unique_ptr<GoogleAuthenticator>(const std::string& clientID)> makeAuthenticator;
        // Asks whether to sync with the account of this e-mail address.
        std::function<bool(const std::string& email)> confirmAccountSwitch;
        std::function<QWidget*()> anchorWindow;
        std::function<std::string()> deviceName;
    };

    // Creates the engine over the "sync" folder of the data directory and starts it when the
    // keychain holds a session and a server address is configured.
    SyncController(NoteStore& store, const std::filesystem::path& dataDirectory, SyncConfig config,
                   const SyncEngineFactory& makeEngine, Environment environment = {}, QObject* parent = nullptr);
    ~SyncController() override;

    SyncEngineInterface& engine() const { return *engine_; }
    const SyncConfig& config() const { return config_; }
    const std::optional<SyncAccount>& account() const { return account_; }
    bool isSigningIn() const { return signingIn_; }
    const std::optional<std::string>& signInError() const { return signInError_; }

    // The whole interactive sign-in; reports failure only through signInError. Does nothing
    // without a server address or client id, or while a sign-in runs.
    QCoro::Task<> signIn();
    // Ends the session locally at once and at the service in the background.
    void signOut();
    // A redirect the browser delivered to this instance; false when no sign-in waits for it.
    bool handleRedirect(const QUrl& url);

    // The pretty host name, else the host name, else "Linux".
    static std::string defaultDeviceName();
    // The application-modal question "Sync with <email>?"; true for "Sync".
    static bool askAccountSwitch(const std::string& email);

signals:
    void accountChanged();
    void isSigningInChanged();
    void signInErrorChanged();

private:
    void startSession(SyncSession session, const QUrl& serverURL);
    void handleUnauthorized();
    void endSession();
    void setSigningIn(bool value);
    void setSignInError(std::optional<std::string> value);
    GoogleAuthenticator* authenticator();

    SyncConfig config_;
    Environment environment_;
    std::unique_ptr<SyncEngineInterface> engine_;
    std::optional<SyncAccount> account_;
    bool signingIn_ = false;
    std::optional<std::string> signInError_;
    std::optional<SyncSession> session_;
    std::unique_ptr<GoogleAuthenticator> authenticator_;
};

}  // namespace inkslate
