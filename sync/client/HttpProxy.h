#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace inkslate {

// The HTTP proxy an https request goes through, as the user's environment names it:
// `https_proxy` (or `HTTPS_PROXY`) unless `no_proxy` (or `NO_PROXY`) exempts the host, else
// what the desktop's proxy settings answer. The request reaches its host through a CONNECT
// tunnel, so TLS and its certificate checks still run end to end. Plain http (allowed only to
// loopback hosts) and loopback hosts never use a proxy.
struct HttpProxy {
    QString host;
    quint16 port = 0;
    // The Proxy-Authorization value when the proxy's address carries a user; empty otherwise.
    QByteArray authorization;

    // The proxy for a request to this address; none means a direct connection.
    static std::optional<HttpProxy> forTarget(const QUrl& target);
    // A proxy address as the environment gives it ("http://[user:password@]host[:port]" or
    // "host[:port]", port 80 when none); none when it is not an http proxy address.
    static std::optional<HttpProxy> fromAddress(const QString& address);
    // Whether a `no_proxy` list ("example.com,.internal,10.1.2.3:8443,*") exempts the address.
    static bool isExempt(const QUrl& target, const QString& noProxy);
};

}  // namespace inkslate
