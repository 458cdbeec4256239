#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>

#include "sync/client/CancelToken.h"

namespace inkslate {

class HttpSession;

// "Check for Updates…": configured by a release feed and a signing key, it reads the feed and
// tells whether a newer version than this one is out. It never downloads or runs anything
// else; installing is left to the system's package manager.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    UpdaterController(std::optional<std::string> feedURL, std::optional<std::string> publicKey,
                      std::string currentVersion, QObject* parent = nullptr);
    ~UpdaterController() override;

    bool isConfigured() const { return feedURL_ && publicKey_; }
    // Whether the menu item is enabled: configured and no check running.
    bool canCheckForUpdates() const { return isConfigured() && !checking_; }
    void checkForUpdates();

    // Compares dotted versions number by number ("1.10" > "1.9"); parts that are not numbers
    // compare as text. Answers <0, 0 or >0.
    static int compareVersions(const std::string& a, const std::string& b);

    // Shows the outcome; a message box unless replaced (tests).
    std::function<void(const QString&)> report;

signals:
    void checkFinished(const QString& message);

private:
    std::optional<std::string> feedURL_;
    std::optional<std::string> publicKey_;
    std::string currentVersion_;
    std::unique_ptr<HttpSession> session_;
    CancelToken cancel_;
    bool checking_ = false;
};

}  // namespace inkslate
