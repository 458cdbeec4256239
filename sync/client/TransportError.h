#pragma once

#include <QNetworkReply>

#include <cstdint>
#include <string>

namespace inkslate {

// A request that got no usable HTTP answer: no connection, time-out, cancellation, a refused
// address or redirect, a malformed or truncated answer, or an answer larger than allowed. Passed on unchanged by the sync
// client; the description is the network layer's own text.
struct TransportError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    std::string description;

    static TransportError cancelled();
    // The address is neither https nor http to a loopback host.
    static TransportError insecureAddress();
    static TransportError tooLarge(std::int64_t limit);
    // Nothing arrived for the idle time, or the request outlived its deadline.
    static TransportError timedOut();
    // The answer broke HTTP's framing, or came in a form that was not asked for.
    static TransportError malformed(std::string why);

    friend bool operator==(const TransportError&, const TransportError&) = default;
};

}  // namespace inkslate
