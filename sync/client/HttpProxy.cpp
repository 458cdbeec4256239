/*
 * Chooses the proxy for an https request. forTarget rules out plain http, loopback and exempted
 * hosts, then takes the proxy from the environment, and only without one there asks the desktop's
 * settings. fromAddress and isExempt do the text parsing and depend on nothing but their
 * arguments.
 */
#include "sync/client/HttpProxy.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace inkslate {

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// The first of the variables that is set and not empty.
QString environment(const char* lower, const char* upper) {
    QString value = qEnvironmentVariable(lower);
    // A variable holding only spaces counts as unset.
    if (value.trimmed().isEmpty()) value = qEnvironmentVariable(upper);
    return value.trimmed();
}

}  // namespace

std::optional<HttpProxy> HttpProxy::fromAddress(const QString& address) {
    const QString text = address.contains(QLatin1String("://")) ? address : QLatin1String("http://") + address;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const int port = url.port(80);
    if (port <= 0 || port > 65535) return std::nullopt;
    HttpProxy proxy{url.host(), static_cast<quint16>(port), {}};
    // User and password are percent-decoded before encoding, so "a%40b" is sent as "a@b".
    if (!url.userName().isEmpty()) {
        const QByteArray credentials =
            (url.userName(QUrl::FullyDecoded) + u':' + url.password(QUrl::FullyDecoded)).toUtf8();
        proxy.authorization = "Basic " + credentials.toBase64();
    }
    return proxy;
}

bool HttpProxy::isExempt(const QUrl& target, const QString& noProxy) {
    const QString host = target.host().toLower();
    const int port = target.port(443);
    for (QString entry : noProxy.split(u',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty()) continue;
        if (entry == QLatin1String("*")) return true;
        // An optional port after the last colon (not inside an IPv6 address).
        int entryPort = -1;
        const qsizetype colon = entry.lastIndexOf(u':');
        // Exactly one colon means host and port; "::1" has several and stays whole.
        if (colon > 0 && entry.indexOf(u':') == colon) {
            bool numeric = false;
            entryPort = entry.mid(colon + 1).toInt(&numeric);
            if (!numeric) continue;
            entry.truncate(colon);
        }
        // QUrl gives an IPv6 host without brackets, so the entry loses them before the comparison.
        if (entry.startsWith(u'[') && entry.endsWith(u']')) entry = entry.mid(1, entry.size() - 2);
        // An entry without a port exempts every port of its host.
        if (entryPort >= 0 && entryPort != port) continue;
        // ".example.com" and "*.example.com" mean the domain and everything under it.
        while (entry.startsWith(u'.') || entry.startsWith(QLatin1String("*.")))
            entry.remove(0, entry.startsWith(u'.') ? 1 : 2);
        // The added dot keeps "example.com" from exempting "badexample.com", while
        // "api.example.com" still matches.
        if (host == entry || host.endsWith(u'.' + entry)) return true;
    }
    return false;
}

std::optional<HttpProxy> HttpProxy::forTarget(const QUrl& target) {
    if (target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) return std::nullopt;
    if (isLoopbackHost(target.host())) return std::nullopt;
    if (isExempt(target, environment("no_proxy", "NO_PROXY"))) return std::nullopt;
    const QString configured = environment("https_proxy", "HTTPS_PROXY");
    // A variable that is set decides alone: if its address cannot be used, the answer is no proxy,
    // and the desktop is not asked.
    if (!configured.isEmpty()) return fromAddress(configured);
    // The desktop's own settings; only HTTP proxies can carry a CONNECT tunnel.
    for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(target))) {
        // The list is in order of preference, so a direct connection listed ahead of a usable
        // proxy wins.
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy) return std::nullopt;
        if (proxy.type() != QNetworkProxy::HttpProxy || proxy.hostName().isEmpty() || proxy.port() == 0) continue;
        HttpProxy chosen{proxy.hostName(), proxy.port(), {}};
        if (!proxy.user().isEmpty())
            chosen.authorization = "Basic " + (proxy.user() + u':' + proxy.password()).toUtf8().toBase64();
        return chosen;
    }
    return std::nullopt;
}

}  // namespace inkslate
