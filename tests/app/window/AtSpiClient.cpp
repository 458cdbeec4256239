#include "tests/app/window/AtSpiClient.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace inkslate {

namespace {

constexpr const char* busName = "inkslate-test-accessibility";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr int timeoutMs = 10'000;
constexpr quint32 rolePushButton = 43;
constexpr int stateEnabled = 8, stateSensitive = 24, stateShowing = 25;
// A window of this application holds a few hundred nodes; a walk that meets more is lost.
constexpr int maxNodes = 5000;

}  // namespace

AtSpiClient::AtSpiClient() : bus_(QString::fromLatin1(busName)) {
    auto ask = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, timeoutMs);
    const QString address = answer.arguments().value(0).toString();
    if (answer.type() != QDBusMessage::ReplyMessage || address.isEmpty()) {
        problem_ = "no accessibility bus (at-spi2-core): " + answer.errorMessage().toStdString();
        return;
    }
    bus_ = QDBusConnection::connectToBus(address, QString::fromLatin1(busName));
    if (!bus_.isConnected()) problem_ = "the accessibility bus did not answer: " + bus_.lastError().message().toStdString();
}

AtSpiClient::~AtSpiClient() { QDBusConnection::disconnectFromBus(QString::fromLatin1(busName)); }

bool AtSpiClient::press(pid_t pid, const QString& name) {
    if (!problem_.empty()) return false;
    const QDBusReply<QStringList> names = bus_.interface()->registeredServiceNames();
    if (!names.isValid()) return false;
    for (const QString& service : names.value()) {
        if (!service.startsWith(u':')) continue;
        const QDBusReply<uint> owner = bus_.interface()->servicePid(service);
        if (!owner.isValid() || owner.value() != static_cast<uint>(pid)) continue;
        // Depth first from the application's root; its children are the windows.
        std::vector<Node> pending{{service, QStringLiteral("/org/a11y/atspi/accessible/root")}};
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

std::vector<AtSpiClient::Node> AtSpiClient::children(const Node& node) {
    auto call = QDBusMessage::createMethodCall(node.service, node.path, accessibleInterface, "GetChildren");
    const QDBusMessage answer = bus_.call(call, QDBus::Block, timeoutMs);
    std::vector<Node> found;
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return found;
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
    return has(stateShowing) && has(stateEnabled) && has(stateSensitive);
}

}  // namespace inkslate
