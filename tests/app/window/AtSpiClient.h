#pragma once

#include <QDBusConnection>
#include <QString>

#include <string>
#include <sys/types.h>
#include <vector>

namespace inkslate {

// A running application's controls as assistive technology reaches them: over the
// accessibility bus (AT-SPI), by role and name, the way a screen reader presses a button.
// Blocking calls on the caller's thread; a QCoreApplication must exist.
class AtSpiClient {
public:
    // Finds the accessibility bus through the session bus (DBUS_SESSION_BUS_ADDRESS).
    AtSpiClient();
    ~AtSpiClient();
    AtSpiClient(const AtSpiClient&) = delete;
    AtSpiClient& operator=(const AtSpiClient&) = delete;

    // Why the accessibility bus cannot be used; empty when it can.
    const std::string& problem() const { return problem_; }

    // Presses the push button of that name that shows, enabled, in one of the process's
    // windows. False when there is none, yet.
    bool press(pid_t pid, const QString& name);

private:
    struct Node {
        QString service;
        QString path;
    };
    std::vector<Node> children(const Node& node);
    bool isShowingEnabledButton(const Node& node, const QString& name);

    QDBusConnection bus_;
    std::string problem_;
};

}  // namespace inkslate
