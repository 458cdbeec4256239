/*
 * Fetches the release feed, picks the highest version in it and tells the user whether it beats
 * the running one. A check is a coroutine started by checkForUpdates; checking_ keeps a second
 * from starting until the first has its answer. Failures and results alike become one message,
 * which goes to report and then to checkFinished. The destructor cancels the token and the
 * coroutine holds the controller weakly, so a late answer touches nothing.
 */
#include "app/shell/system/UpdaterController.h"

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include "core/feed/Appcast.h"
#include "sync/client/HttpSession.h"

namespace inkslate {

UpdaterController::UpdaterController(std::optional<std::string> feedURL, std::optional<std::string> publicKey,
                                     std::string currentVersion, QObject* parent)
    : QObject(parent),
      feedURL_(std::move(feedURL)),
      publicKey_(std::move(publicKey)),
      currentVersion_(std::move(currentVersion)) {
    HttpSession::Options options;
    options.maxResponseBytes = 8 * 1024 * 1024;
    session_ = std::make_unique<HttpSession>(options);
    report = [](const QString& message) { QMessageBox::information(nullptr, "Software Update", message); };
}

UpdaterController::~UpdaterController() { cancel_.cancel(); }

int UpdaterController::compareVersions(const std::string& a, const std::string& b) {
    QStringList left = QString::fromStdString(a).split('.');
    QStringList right = QString::fromStdString(b).split('.');
    // The shorter version is padded with zeros, so "1.2" and "1.2.0" come out equal.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        QString x = i < left.size() ? left[i] : QStringLiteral("0");
        QString y = i < right.size() ? right[i] : QStringLiteral("0");
        bool xNumber = false, yNumber = false;
        qulonglong xValue = x.toULongLong(&xNumber), yValue = y.toULongLong(&yNumber);
        // As text "10" would sort before "9"; as numbers 10 > 9 makes 1.10 the newer. A part too
        // large for 64 bits does not parse and is compared as text.
        int order = xNumber && yNumber ? (xValue < yValue ? -1 : xValue > yValue ? 1 : 0) : QString::compare(x, y);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

void UpdaterController::checkForUpdates() {
    if (!canCheckForUpdates()) return;
    checking_ = true;
    // The lambda captures nothing: its captures would be gone once the coroutine resumes, while
    // parameters live on in the coroutine.
    auto task = [](QPointer<UpdaterController> self, HttpSession& session, QUrl feed, CancelToken cancel) -> QCoro::Task<> {
        HttpRequest request;
        request.url = feed;
        auto answer = co_await session.perform(request, cancel);
        if (!self || cancel.isCancelled()) co_return;
        QString message;
        if (!answer) {
            message = QStringLiteral("Couldn't check for updates: ") + QString::fromStdString(answer.error().description);
        } else if (!answer->status || *answer->status / 100 != 2) {
            message = QStringLiteral("Couldn't check for updates: the server answered with status %1")
                          .arg(answer->status.value_or(0));
        } else {
            // The whole feed is searched for its maximum, so item order does not matter. An empty
            // feed leaves the running version as the newest.
            std::optional<std::string> newest;
            for (const auto& item : Appcast::parse(std::string_view(answer->body.constData(),
                                                                   static_cast<std::size_t>(answer->body.size())))) {
                const std::string& version = item.displayVersion();
                if (!newest || compareVersions(version, *newest) > 0) newest = version;
            }
            if (newest && compareVersions(*newest, self->currentVersion_) > 0)
                message = QStringLiteral("Inkslate %1 is available. You have %2.")
                              .arg(QString::fromStdString(*newest), QString::fromStdString(self->currentVersion_));
            else
                message = QStringLiteral("Inkslate %1 is the newest version.").arg(QString::fromStdString(self->currentVersion_));
        }
        // Cleared before the message goes out, so that a receiver may start another check.
        self->checking_ = false;
        if (self->report) self->report(message);
        emit self->checkFinished(message);
    };
    task(QPointer<UpdaterController>(this), *session_, QUrl(QString::fromStdString(*feedURL_)), cancel_);
}

}  // namespace inkslate
