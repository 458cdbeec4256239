#pragma once

#include <QNetworkReply>

#include <cstdint>
#include <string>

namespace inkslate {

// A request that got no usable HTTP answer: no connection, time-out, cancellation, a refused
// address or redirect, or an answer larger than allowed. Passed on unchanged by the sync
// client; the description is the network layer's own text.
struct TransportError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    std::string description;

    static TransportError cancelled();
    // The address is neither https nor http to a loopback host.
    static TransportError insecureAddress();
    static TransportError tooLarge(std::int64_t limit);

    friend bool operator==(const TransportError&, const TransportError&) = default;
};

}  // namespace inkslate
