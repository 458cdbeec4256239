#pragma once

#include <QDBusConnection>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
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

    // What a screen reader reads of the process's note text: the showing editable text with
    // the most characters. Offsets count characters of the text as the view holds it.
    struct Node {
        QString service;
        QString path;
    };
    std::optional<Node> noteText(pid_t pid);
    std::optional<int> caretOffset(const Node& text);
    // The offset of the character at the top of the view, a little below its upper edge and
    // in the middle of its width.
    std::optional<int> offsetAtTopOfView(const Node& text);
    // The paragraph holding offset (between line breaks or paragraph separators), and where
    // it starts.
    std::optional<std::pair<QString, int>> paragraphAt(const Node& text, int offset);
    // The characters from start to end, each clamped to the text.
    std::optional<QString> text(const Node& text, int start, int end);

private:
    QVariant property(const Node& node, const char* interface, const char* name);
    std::vector<Node> children(const Node& node);
    bool isShowingEnabledButton(const Node& node, const QString& name);

    QDBusConnection bus_;
    std::string problem_;
};

}  // namespace inkslate
