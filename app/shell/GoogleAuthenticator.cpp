/*
 * Signs a user in through the system browser and trades the returned code for an ID token.
 * signIn() awaits authorize(), which opens the browser and suspends until finish() stores an
 * outcome and emits authorizationEnded. A redirect, cancel() and the waiting dialog all end in
 * finish(), and waiting_ with outcome_ lets only the first of them count for an attempt.
 */
#include "app/shell/GoogleAuthenticator.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <QCoroSignal>

#include "sync/client/HttpSession.h"

namespace inkslate {

GoogleAuthenticator::GoogleAuthenticator(GoogleOAuth oauth, std::shared_ptr<HttpSession> http,
                                         BrowserOpener openBrowser, bool showWaitingDialog, QObject* parent)
    : QObject(parent),
      oauth_(std::move(oauth)),
      http_(std::move(http)),
      openBrowser_(openBrowser ? std::move(openBrowser)
                               : BrowserOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); })),
      showWaitingDialog_(showWaitingDialog) {}

GoogleAuthenticator::~GoogleAuthenticator() { closeWaitingDialog(); }

QCoro::Task<std::expected<GoogleAuthenticator::Credentials, GoogleAuthenticator::Failure>> GoogleAuthenticator::signIn(
    QWidget* anchor) {
    anchor_ = anchor;
    auto attempt = oauth_.makeAttempt();
    auto callback = co_await authorize(attempt);
    if (!callback) co_return std::unexpected(callback.error());
    auto code = oauth_.code(*callback, attempt);
    if (!code) co_return std::unexpected(Failure(code.error()));
    // Keeps the network session alive for the request even if this object goes away.
    auto http = http_;
    auto answer = co_await http->perform(oauth_.tokenRequest(*code, attempt));
    if (!answer) co_return std::unexpected(Failure(answer.error()));
    auto idToken = GoogleOAuth::idToken(answer->body);
    if (!idToken) co_return std::unexpected(Failure(idToken.error()));
    co_return Credentials{*idToken, attempt.nonce};
}

QCoro::Task<std::expected<QUrl, GoogleAuthenticator::Failure>> GoogleAuthenticator::authorize(
    GoogleOAuth::Attempt attempt) {
    outcome_.reset();
    // Set before the browser opens, so a redirect that arrives during that call is accepted.
    waiting_ = true;
    if (!openBrowser_(attempt.url)) {
        waiting_ = false;
        co_return std::unexpected(Failure(Cancelled{}));
    }
    if (showWaitingDialog_) showWaitingDialog();
    // If the outcome is already there, the signal has been emitted and waiting for it would never
    // end.
    if (!outcome_) co_await qCoro(this, &GoogleAuthenticator::authorizationEnded);
    auto outcome = std::move(*outcome_);
    outcome_.reset();
    co_return outcome;
}

bool GoogleAuthenticator::handleRedirect(const QUrl& url) {
    if (!waiting_ || outcome_) return false;
    // Schemes are compared without case; an address with another scheme returns false and leaves
    // the sign-in waiting.
    if (url.scheme().compare(QString::fromStdString(oauth_.callbackScheme()), Qt::CaseInsensitive) != 0) return false;
    finish(url);
    return true;
}

void GoogleAuthenticator::cancel() {
    if (waiting_ && !outcome_) finish(std::unexpected(Failure(Cancelled{})));
}

void GoogleAuthenticator::finish(std::expected<QUrl, Failure> outcome) {
    // Stored before the signal, because emitting it can resume authorize(), which reads outcome_
    // at once.
    outcome_ = std::move(outcome);
    waiting_ = false;
    closeWaitingDialog();
    emit authorizationEnded();
}

void GoogleAuthenticator::showWaitingDialog() {
    // With neither an anchor nor an active window, the dialog has no parent and blocks the whole
    // application instead of one window.
    QWidget* parent = anchor_ ? anchor_.data() : QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Sign in with Google"),
                                QStringLiteral("Continue signing in in your browser."), QMessageBox::Cancel, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Cancel, Escape or closing the dialog abandons the sign-in.
    connect(box, &QMessageBox::finished, this, [this] { cancel(); });
    dialog_ = box;
    box->open();
}

void GoogleAuthenticator::closeWaitingDialog() {
    if (!dialog_) return;
    auto* box = dialog_.data();
    // Forgetting and disconnecting the box before closing it keeps its finished signal from
    // calling cancel(), which would otherwise re-enter finish() when the destructor runs during a
    // wait.
    dialog_.clear();
    box->disconnect(this);
    box->close();
}

// Cancelled has no text, so an empty result means there is no error to show.
std::string GoogleAuthenticator::describe(const Failure& failure) {
    if (auto* error = std::get_if<GoogleOAuthError>(&failure)) return error->errorDescription();
    if (auto* error = std::get_if<TransportError>(&failure)) return error->description;
    return {};
}

}  // namespace inkslate
