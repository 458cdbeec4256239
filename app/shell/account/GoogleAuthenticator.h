#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Error.h"
#include "sync/client/GoogleOAuth.h"
#include "sync/client/TransportError.h"

class QMessageBox;
class QWidget;

namespace inkslate {

class HttpSession;

// The interactive part of Google sign-in: opens the attempt's authorisation address in the
// system browser, waits for the redirect the running instance receives on the callback
// scheme, exchanges the code for an ID token and answers it with the attempt's nonce. While
// the browser is out, a dialog over the anchor window offers Cancel, since a browser never
// reports an abandoned tab. The PKCE verifier never leaves this process except in the token
// request. Main thread only.
class GoogleAuthenticator : public QObject {
    Q_OBJECT
public:
    // The user cancelled, or the browser could not be opened. Never shown to the user.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    using Failure = std::variant<Cancelled, GoogleOAuthError, TransportError>;
    struct Credentials {
        std::string idToken;
        std::string nonce;
    };
    // Opens an address in the browser; false when it could not.
    using BrowserOpener = std::function<bool(const QUrl&)>;
    // The file name of the desktop entry `cmake --install` puts in the applications folder.
    static constexpr const char* installedEntryName = "org.corvendal.inkslate.desktop";

    // openBrowser defaults to the desktop's browser. Without the waiting dialog (tests), only
    // cancel() or a redirect ends the wait.
    GoogleAuthenticator(GoogleOAuth oauth, std::shared_ptr<HttpSession> http, BrowserOpener openBrowser = {},
                        bool showWaitingDialog = true, QObject* parent = nullptr);
    ~GoogleAuthenticator() override;

    const GoogleOAuth& oauth() const { return oauth_; }

    // The whole sign-in. The anchor (may be null) is held weakly.
    QCoro::Task<std::expected<Credentials, Failure>> signIn(QWidget* anchor);
    // Opens the attempt's address and waits for its redirect (not yet checked).
    QCoro::Task<std::expected<QUrl, Failure>> authorize(GoogleOAuth::Attempt attempt);

    // Hands over a redirect the browser delivered. Taken only while an authorisation waits,
    // only on this client's callback scheme and only with the waiting attempt's state: any
    // program or web page can open an address on the scheme, and a forged one must not end
    // the user's sign-in. Answers whether it was taken.
    bool handleRedirect(const QUrl& url);
    // Ends a waiting authorisation with Cancelled.
    void cancel();
    bool isAuthorizing() const { return waiting_; }

    // The description the user sees, naming Google only when the provider is Google; empty for
    // Cancelled.
    std::string describe(const Failure& failure) const;
    // The title of the sign-in's dialogs: the button's words.
    static QString signInTitle(SignInProvider provider);

    // Writes the desktop entry that hands "<scheme>:…" addresses to this executable
    // (`inkslate <address>`), in the given applications folder; answers its path.
    static Result<std::filesystem::path> writeCallbackHandler(const std::string& scheme,
                                                              const std::filesystem::path& executable,
                                                              const std::filesystem::path& applicationsDirectory);
    // The installed desktop entry (installedEntryName), when it hands "<scheme>:…" addresses to
    // the application. The first folder holding an entry of that name decides, as on the
    // desktop, where an entry shadows those of the same name in later folders.
    static std::optional<std::filesystem::path> installedCallbackHandler(
        const std::string& scheme, const std::vector<std::filesystem::path>& applicationsDirectories);
    // Makes the installed entry, or else one written by writeCallbackHandler in
    // $XDG_DATA_HOME/applications, the scheme's handler with `xdg-mime default`.
    static Result<void> registerCallbackHandler(const std::string& scheme);
    // A path as one argument of a desktop entry's Exec key.
    static std::string quoteExecArgument(const std::string& argument);

signals:
    void authorizationEnded();

private:
    void finish(std::expected<QUrl, Failure> outcome);
    void showWaitingDialog();
    void closeWaitingDialog();

    GoogleOAuth oauth_;
    std::shared_ptr<HttpSession> http_;
    BrowserOpener openBrowser_;
    bool showWaitingDialog_;
    QPointer<QWidget> anchor_;
    bool waiting_ = false;
    std::string expectedState_;  // the waiting attempt's state
    std::optional<std::expected<QUrl, Failure>> outcome_;
    QPointer<QMessageBox> dialog_;
};

}  // namespace inkslate
