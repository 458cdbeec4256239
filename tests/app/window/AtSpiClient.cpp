/*
 * Reaches another process's user interface over the accessibility bus with blocking D-Bus calls.
 * The constructor gets that bus's address from the session bus and connects; if either step fails,
 * problem_ is set and press and noteText give up at once. Both find the process by comparing the
 * pid behind each bus connection, then walk its tree of nodes from the root through children.
 * noteText returns a Node, a service and path pair, which the caller passes on to caretOffset,
 * offsetAtTopOfView, text and paragraphAt. Failed calls mostly end as false, an empty result or
 * nullopt, so a caller can try again.
 */
#include "tests/app/window/AtSpiClient.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>

namespace inkslate {

namespace {

// The name under which Qt files the connection within this process, not a name on the bus.
// Connecting and disconnecting have to use the same one.
constexpr const char* busName = "inkslate-test-accessibility";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
// The limit for a single call; a walk makes several calls for a node and can take longer in all.
constexpr int timeoutMs = 10'000;
constexpr quint32 rolePushButton = 43;
// Bit numbers in the state set, which GetState returns as 32-bit words: 25 is bit 25 of word 0.
constexpr int stateEnabled = 8, stateSensitive = 24, stateShowing = 25;
// A window of this application holds a few hundred nodes; a walk that meets more is lost.
constexpr int maxNodes = 5000;

}  // namespace

// QDBusConnection has no default constructor. Opening it by a name not yet connected gives a
// disconnected object, which stays in place if the constructor returns early.
AtSpiClient::AtSpiClient() : bus_(QString::fromLatin1(busName)) {
    auto ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, timeoutMs);
    const QString address = answer.arguments().value(0).toString();
    // The type is checked as well as the text, because an error reply can carry its message as the
    // first argument, which would pass for an address.
    if (answer.type() != QDBusMessage::ReplyMessage || address.isEmpty()) {
        problem_ = "no accessibility bus (at-spi2-core): " + answer.errorMessage().toStdString();
        return;
    }
    bus_ = QDBusConnection::connectToBus(address, QString::fromLatin1(busName));
    if (!bus_.isConnected()) problem_ = "the accessibility bus did not answer: " + bus_.lastError().message().toStdString();
}

// Removes the name from Qt's list; the connection itself closes when bus_, the last object here
// that holds it, is destroyed. Without a connection of that name this does nothing.
AtSpiClient::~AtSpiClient() { QDBusConnection::disconnectFromBus(QString::fromLatin1(busName)); }

// Stops at the first button that matches and returns what its action reported, even if that is a
// failure. False also covers a process that is not on the bus yet.
bool AtSpiClient::press(pid_t pid, const QString& name) {
    if (!problem_.empty()) return false;
    const QDBusReply<QStringList> names = bus_.interface()->registeredServiceNames();
    if (!names.isValid()) return false;
    for (const QString& service : names.value()) {
        // The list holds unique names such as :1.5 and well-known names of the same connections.
        // Taking the unique ones alone keeps an application from being walked twice.
        if (!service.startsWith(u':')) continue;
        const QDBusReply<uint> owner = bus_.interface()->servicePid(service);
        // The reply is invalid when a connection went away after the names were listed; that one
        // is passed over.
        if (!owner.isValid() || owner.value() != static_cast<uint>(pid)) continue;
        // Depth first from the application's root; its children are the windows.
        std::vector<Node> pending{{service, QStringLiteral("/org/a11y/atspi/accessible/root")}};
        // The last child pushed is the next node visited. The count starts anew for each
        // connection of the process.
        for (int visited = 0; !pending.empty() && visited < maxNodes; ++visited) {
            const Node node = pending.back();
            pending.pop_back();
            if (isShowingEnabledButton(node, name)) {
                auto call = QDBusMessage::createMethodCall(node.service, node.path, "org.a11y.atspi.Action", "DoAction");
                call.setArguments({0});  // a button's first action is "Press"
                const QDBusMessage done = bus_.call(call, QDBus::Block, timeoutMs);
                return done.type() == QDBusMessage::ReplyMessage && done.arguments().value(0).toBool();
            }
            for (auto& child : children(node)) pending.push_back(std::move(child));
        }
    }
    return false;
}

// The reply is an array of (service, path) pairs. The service is kept for each child, since a
// child may live on another connection than its parent. A failed call gives no children, so the
// walk goes on with the nodes still pending.
std::vector<AtSpiClient::Node> AtSpiClient::children(const Node& node) {
    auto call = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, "GetChildren");
    const QDBusMessage answer = bus_.call(call, QDBus::Block, timeoutMs);
    std::vector<Node> found;
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return found;
    // Has to be const: QDBusArgument picks its reading functions by constness, and the non-const
    // beginArray and beginStructure are for writing.
    const auto argument = answer.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        found.push_back({service, path.path()});
    }
    argument.endArray();
    return found;
}

// Walks like press but through the whole tree, since a larger text may still follow.
std::optional<AtSpiClient::Node> AtSpiClient::noteText(pid_t pid) {
    if (!problem_.empty()) return std::nullopt;
    const QDBusReply<QStringList> names = bus_.interface()->registeredServiceNames();
    if (!names.isValid()) return std::nullopt;
    std::optional<Node> found;
    // Below zero, so that an empty note with 0 characters is still found. Among equal counts the
    // first one met stays.
    int most = -1;
    for (const QString& service : names.value()) {
        if (!service.startsWith(u':')) continue;
        const QDBusReply<uint> owner = bus_.interface()->servicePid(service);
        if (!owner.isValid() || owner.value() != static_cast<uint>(pid)) continue;
        std::vector<Node> pending{{service, QStringLiteral("/org/a11y/atspi/accessible/root")}};
        for (int visited = 0; !pending.empty() && visited < maxNodes; ++visited) {
            const Node node = pending.back();
            pending.pop_back();
            auto ask = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, "GetInterfaces");
            const QDBusMessage interfaces = bus_.call(ask, QDBus::Block, timeoutMs);
            if (interfaces.arguments().value(0).toStringList().contains(QStringLiteral("org.a11y.atspi.EditableText"))) {
                auto state = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, "GetState");
                const auto words = qdbus_cast<QList<quint32>>(bus_.call(state, QDBus::Block, timeoutMs).arguments().value(0));
                // A failed call leaves words empty, and the size check then makes the node count
                // as not showing.
                const bool showing = stateShowing / 32 < words.size() && (words[stateShowing / 32] >> (stateShowing % 32)) & 1u;
                const int count = property(node, "org.a11y.atspi.Text", "CharacterCount").toInt();
                if (showing && count > most) {
                    most = count;
                    found = node;
                }
            }
            for (auto& child : children(node)) pending.push_back(std::move(child));
        }
    }
    return found;
}

// Get wraps the value in a D-Bus variant, which is unpacked here. Failure gives an invalid
// QVariant, whose toInt() is 0; a caller that must tell that from a real 0 checks isValid(), as
// caretOffset does.
QVariant AtSpiClient::property(const Node& node, const char* interface, const char* name) {
    auto call = QDBusMessage::createMethodCall(node.service, node.path, "org.freedesktop.DBus.Properties", "Get");
    call.setArguments({QString::fromLatin1(interface), QString::fromLatin1(name)});
    const QDBusMessage answer = bus_.call(call, QDBus::Block, timeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage) return {};
    return answer.arguments().value(0).value<QDBusVariant>().variant();
}

std::optional<int> AtSpiClient::caretOffset(const Node& text) {
    const QVariant offset = property(text, "org.a11y.atspi.Text", "CaretOffset");
    return offset.isValid() ? std::optional<int>(offset.toInt()) : std::nullopt;
}

std::optional<int> AtSpiClient::offsetAtTopOfView(const Node& text) {
    // Has to be an unsigned type, because the QVariant's type decides the D-Bus type sent. The
    // same value goes into both calls, so the box and the point share one origin.
    constexpr uint screenCoordinates = 0;
    auto extents = QDBusMessage::createMethodCall(text.service, text.path, "org.a11y.atspi.Component", "GetExtents");
    extents.setArguments({screenCoordinates});
    const QDBusMessage box = bus_.call(extents, QDBus::Block, timeoutMs);
    if (box.type() != QDBusMessage::ReplyMessage || box.arguments().isEmpty()) return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    const auto rectangle = box.arguments().first().value<QDBusArgument>();
    rectangle.beginStructure();
    rectangle >> x >> y >> width >> height;
    rectangle.endStructure();
    auto at = QDBusMessage::createMethodCall(text.service, text.path, "org.a11y.atspi.Text", "GetOffsetAtPoint");
    // For a box at (100, 200) that is 600 wide, this asks at (400, 206).
    at.setArguments({x + width / 2, y + 6, screenCoordinates});
    const QDBusMessage offset = bus_.call(at, QDBus::Block, timeoutMs);
    if (offset.type() != QDBusMessage::ReplyMessage || offset.arguments().isEmpty()) return std::nullopt;
    const int found = offset.arguments().first().toInt();
    // A negative offset means that there is no character at the point.
    return found >= 0 ? std::optional<int>(found) : std::nullopt;
}

std::optional<QString> AtSpiClient::text(const Node& text, int start, int end) {
    const int count = property(text, "org.a11y.atspi.Text", "CharacterCount").toInt();
    start = std::clamp(start, 0, count);
    // The clamped start is the lower limit, so the range cannot run backwards: with 10 characters,
    // 12 to 5 becomes 10 to 10, an empty text.
    end = std::clamp(end, start, count);
    auto call = QDBusMessage::createMethodCall(text.service, text.path, "org.a11y.atspi.Text", "GetText");
    call.setArguments({start, end});
    const QDBusMessage answer = bus_.call(call, QDBus::Block, timeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
    return answer.arguments().first().toString();
}

// Reads up to 4000 characters on each side of offset instead of the whole note, then widens from
// offset to the nearest breaks. A paragraph that reaches beyond that window is cut at its edge. An
// offset equal to the count is valid: it is the caret after the last character.
std::optional<std::pair<QString, int>> AtSpiClient::paragraphAt(const Node& text, int offset) {
    const int count = property(text, "org.a11y.atspi.Text", "CharacterCount").toInt();
    if (offset < 0 || offset > count) return std::nullopt;
    // Paragraphs of a note are far shorter than this.
    constexpr int reach = 4000;
    const int start = std::max(offset - reach, 0);
    // The parameter text hides the method of that name, hence this->. The end may lie past the
    // text, since the method clamps it.
    const auto read = this->text(text, start, offset + reach);
    if (!read) return std::nullopt;
    const QString& around = *read;
    // The text may have become shorter since it was counted.
    if (offset - start > around.size()) return std::nullopt;
    // Qt's text documents separate paragraphs with U+2029, not with a newline.
    auto isBreak = [](QChar c) { return c == u'\n' || c == QChar(0x2029); };
    // Both are indices into around. In "ab\ncd" offset 3 gives from 3 and to 5, so "cd" starting
    // at 3; offset 2, on the break itself, gives "ab" starting at 0.
    int from = offset - start, to = offset - start;
    while (from > 0 && !isBreak(around[from - 1])) --from;
    while (to < around.size() && !isBreak(around[to])) ++to;
    // from counts from the start of the window, so start is added to get an offset in the whole
    // text.
    return std::pair<QString, int>(around.mid(from, to - from), start + from);
}

// The role is asked first, so that nodes other than push buttons cost one call and not three. The
// name has to match exactly, including case.
bool AtSpiClient::isShowingEnabledButton(const Node& node, const QString& name) {
    auto role = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, "GetRole");
    const QDBusMessage roleAnswer = bus_.call(role, QDBus::Block, timeoutMs);
    if (roleAnswer.arguments().value(0).toUInt() != rolePushButton) return false;

    auto text = QDBusMessage::createMethodCall(node.service, node.path, "org.freedesktop.DBus.Properties", "Get");
    text.setArguments({QString::fromLatin1(accessibleInterface), QStringLiteral("Name")});
    const QDBusMessage textAnswer = bus_.call(text, QDBus::Block, timeoutMs);
    if (textAnswer.arguments().value(0).value<QDBusVariant>().variant().toString() != name) return false;

    auto state = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, "GetState");
    const QDBusMessage stateAnswer = bus_.call(state, QDBus::Block, timeoutMs);
    const auto words = qdbus_cast<QList<quint32>>(stateAnswer.arguments().value(0));
    auto has = [&words](int bit) { return bit / 32 < words.size() && (words[bit / 32] >> (bit % 32)) & 1u; };
    // All three are needed: a button with the right name may sit in a hidden part of the window or
    // be disabled for now.
    return has(stateShowing) && has(stateEnabled) && has(stateSensitive);
}

}  // namespace inkslate
