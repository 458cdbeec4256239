/*
 * Signs a user in through the browser and registers the program as the receiver of the callback
 * scheme. signIn() makes an attempt and awaits authorize(), which opens the address and suspends
 * until handleRedirect() or cancel() stores a result through finish(); the code in the redirect is
 * then exchanged for an ID token over HTTP. waiting_, expectedState_ and outcome_ describe a
 * single attempt, so one authorisation has to end before the next begins. The static functions
 * find or write the desktop entry, and the default opener runs them before it opens the browser.
 */
#include "app/shell/account/GoogleAuthenticator.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <QCoroSignal>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "sync/client/HttpSession.h"
#include "sync/client/UrlQuery.h"

namespace inkslate {

namespace {

const Log& log() {
    static const Log value("org.corvendal.inkslate", "sign-in");
    return value;
}

// Registers the callback scheme, then opens the address in the desktop's browser.
bool openInSystemBrowser(const std::string& scheme, const QUrl& url) {
    // A failed registration is logged and the browser opens all the same. If no redirect can
    // arrive, cancel() is what ends the wait.
    if (auto registered = GoogleAuthenticator::registerCallbackHandler(scheme); !registered) {
        log().error("The sign-in callback could not be registered: " + registered.error().describe());
    }
    return QDesktopServices::openUrl(url);
}

// A URL scheme: a letter, then letters, digits, "+", "-" or ".".
bool isValidScheme(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (unsigned char c : scheme) {
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

}  // namespace

// The default opener reads the scheme from oauth_, because the parameter has been moved from by
// then; this relies on oauth_ being declared before openBrowser_ in the class. The lambda keeps
// its own copy of the scheme.
GoogleAuthenticator::GoogleAuthenticator(GoogleOAuth oauth, std::shared_ptr<HttpSession> http,
                                         BrowserOpener openBrowser, bool showWaitingDialog, QObject* parent)
    : QObject(parent),
      oauth_(std::move(oauth)),
      http_(std::move(http)),
      openBrowser_(openBrowser ? std::move(openBrowser)
                               : BrowserOpener([scheme = oauth_.callbackScheme()](const QUrl& url) {
                                     return openInSystemBrowser(scheme, url);
                                 })),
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
    // The request is built before the coroutine suspends, and the steps after it use only locals
    // and a static function, so no member is read once the answer arrives.
    auto answer = co_await http->perform(oauth_.tokenRequest(*code, attempt));
    if (!answer) co_return std::unexpected(Failure(answer.error()));
    auto idToken = GoogleOAuth::idToken(answer->body);
    if (!idToken) co_return std::unexpected(Failure(idToken.error()));
    co_return Credentials{*idToken, attempt.nonce};
}

QCoro::Task<std::expected<QUrl, GoogleAuthenticator::Failure>> GoogleAuthenticator::authorize(
    GoogleOAuth::Attempt attempt) {
    // This state is set before the browser opens, so a redirect or cancel() that comes while
    // openBrowser_ still runs is accepted.
    outcome_.reset();
    waiting_ = true;
    expectedState_ = attempt.state;
    if (!openBrowser_(attempt.url)) {
        waiting_ = false;
        co_return std::unexpected(Failure(Cancelled{}));
    }
    if (showWaitingDialog_) showWaitingDialog();
    // With an outcome already stored the signal has been emitted, and waiting for it would not
    // end.
    if (!outcome_) co_await qCoro(this, &GoogleAuthenticator::authorizationEnded);
    auto outcome = std::move(*outcome_);
    outcome_.reset();
    co_return outcome;
}

bool GoogleAuthenticator::handleRedirect(const QUrl& url) {
    if (!waiting_ || outcome_) return false;
    // QUrl lowercases the scheme it parses, so a configured scheme with capitals would fail an
    // exact comparison.
    if (url.scheme().compare(QString::fromStdString(oauth_.callbackScheme()), Qt::CaseInsensitive) != 0) return false;
    // The first "state" item decides, as when the code is read. The address may carry a code:
    // it is never logged.
    const QueryItems items = queryItems(url);
    const auto state = std::find_if(items.begin(), items.end(), [](const auto& item) { return item.first == "state"; });
    // A redirect with no state is refused like one with a wrong state, and the wait goes on. With
    // state=a&state=b only a is compared.
    if (state == items.end() || state->second != expectedState_) {
        log().notice("Ignored a sign-in redirect that does not belong to the waiting sign-in.");
        return false;
    }
    finish(url);
    return true;
}

void GoogleAuthenticator::cancel() {
    if (waiting_ && !outcome_) finish(std::unexpected(Failure(Cancelled{})));
}

void GoogleAuthenticator::finish(std::expected<QUrl, Failure> outcome) {
    // The outcome is stored before the signal, since authorize() reads it when the signal resumes
    // it.
    outcome_ = std::move(outcome);
    waiting_ = false;
    closeWaitingDialog();
    emit authorizationEnded();
}

void GoogleAuthenticator::showWaitingDialog() {
    QWidget* parent = anchor_ ? anchor_.data() : QApplication::activeWindow();
    auto* box = new QMessageBox(QMessageBox::NoIcon, signInTitle(oauth_.provider()),
                                QStringLiteral("Continue signing in in your browser."), QMessageBox::Cancel, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // With neither an anchor nor an active window the box has no parent, so it blocks the whole
    // application instead of one window.
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // Cancel, Escape or closing the dialog abandons the sign-in.
    connect(box, &QMessageBox::finished, this, [this] { cancel(); });
    dialog_ = box;
    box->open();
}

void GoogleAuthenticator::closeWaitingDialog() {
    if (!dialog_) return;
    auto* box = dialog_.data();
    dialog_.clear();
    // close() makes the box emit finished, which is tied to cancel(). Cutting that link first
    // keeps the destructor from running finish() while a sign-in still waits.
    box->disconnect(this);
    box->close();
}

QString GoogleAuthenticator::signInTitle(SignInProvider provider) {
    return provider == SignInProvider::google ? QStringLiteral("Sign in with Google") : QStringLiteral("Sign In");
}

std::string GoogleAuthenticator::describe(const Failure& failure) const {
    if (auto* error = std::get_if<GoogleOAuthError>(&failure)) return error->errorDescription(oauth_.provider());
    if (auto* error = std::get_if<TransportError>(&failure)) return error->description;
    return {};
}

std::string GoogleAuthenticator::quoteExecArgument(const std::string& argument) {
    // Inside double quotes, '"', '`', '$' and '\\' take a backslash; then the key's own
    // escaping doubles every backslash, and '%' is written "%%".
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$') {
            // Two backslashes in the file become one when the key is read, and that one escapes
            // the character inside the quotes. The path /opt/50%$x is written as "/opt/50%%\\$x",
            // quotes included.
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

Result<std::filesystem::path> GoogleAuthenticator::writeCallbackHandler(
    const std::string& scheme, const std::filesystem::path& executable,
    const std::filesystem::path& applicationsDirectory) {
    // The scheme goes into both the file name and the entry's text, so a slash, semicolon or line
    // break must not get through.
    if (!isValidScheme(scheme)) return failure(Error::because("Not a URL scheme: " + scheme));
    const std::string executableText = executable.string();
    if (executableText.find_first_of("\n\r") != std::string::npos) {
        return failure(Error::because("The executable's path cannot be written in a desktop entry."));
    }
    std::error_code error;
    std::filesystem::create_directories(applicationsDirectory, error);
    if (error) return failure(Error::fromSystem("Cannot create " + applicationsDirectory.string(), error));
    const auto path = applicationsDirectory / ("org.corvendal.inkslate-" + scheme + ".desktop");
    // %u stands outside the quotes, because the result of a field code inside a quoted argument is
    // undefined in desktop entries.
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Inkslate\nNoDisplay=true\nExec=" +
                              quoteExecArgument(executableText) + " %u\nMimeType=x-scheme-handler/" + scheme + ";\n";
    if (auto written = AtomicFile::write(path, entry); !written) return failure(written.error());
    return path;
}

std::optional<std::filesystem::path> GoogleAuthenticator::installedCallbackHandler(
    const std::string& scheme, const std::vector<std::filesystem::path>& applicationsDirectories) {
    constexpr std::uintmax_t maxEntryBytes = 64 * 1024;
    const std::string handled = "x-scheme-handler/" + scheme;
    for (const auto& directory : applicationsDirectories) {
        const auto path = directory / installedEntryName;
        std::error_code error;
        if (!std::filesystem::exists(path, error)) continue;
        // Reading something like a pipe could block, hence the regular file test. file_size gives
        // the largest value on an error, so a size that cannot be read counts as too big.
        if (!std::filesystem::is_regular_file(path, error) || std::filesystem::file_size(path, error) > maxEntryBytes)
            return std::nullopt;
        std::ifstream in(path);
        std::string line;
        bool inEntry = false;
        while (std::getline(in, line)) {
            if (line.starts_with('[')) {
                inEntry = line == "[Desktop Entry]";
            } else if (inEntry && line.starts_with("MimeType=")) {
                // The 9 is the length of "MimeType=". From "MimeType=a;b;" the loop gets a and b,
                // each compared whole.
                std::istringstream types(line.substr(9));
                for (std::string type; std::getline(types, type, ';');)
                    if (type == handled) return path;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

Result<void> GoogleAuthenticator::registerCallbackHandler(const std::string& scheme) {
    std::vector<std::filesystem::path> applications;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation))
        applications.emplace_back(folder.toStdString());
    auto path = installedCallbackHandler(scheme, applications);
    if (!path) {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (dataHome.isEmpty()) return failure(Error::because("No data folder to register the sign-in callback in."));
        auto written = writeCallbackHandler(scheme, QCoreApplication::applicationFilePath().toStdString(),
                                            std::filesystem::path(dataHome.toStdString()) / "applications");
        if (!written) return failure(written.error());
        path = *written;
    }
    QProcess xdgMime;
    // xdg-mime is given the entry's file name without its folder, so the file has to lie in an
    // applications folder the desktop searches.
    xdgMime.start(QStringLiteral("xdg-mime"),
                  {QStringLiteral("default"), QString::fromStdString(path->filename().string()),
                   QString::fromStdString("x-scheme-handler/" + scheme)});
    // This blocks the calling thread for up to ten seconds. waitForFinished also returns false
    // when the program could not start, and the exit code means something only after a normal
    // exit.
    if (!xdgMime.waitForFinished(10'000) || xdgMime.exitStatus() != QProcess::NormalExit || xdgMime.exitCode() != 0) {
        xdgMime.kill();
        return failure(Error::because("xdg-mime could not make Inkslate the handler of " + scheme + ":"));
    }
    return {};
}

}  // namespace inkslate
