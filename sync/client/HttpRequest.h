#pragma once

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace inkslate {

// One HTTP request as the sync client and the Google sign-in build it.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    // Sent in this order; the session adds only the transport's own fields (Host,
    // Content-Length, Accept-Encoding identity, Connection close) and drops those fields, and
    // Transfer-Encoding, when they are given here.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    // The idle time-out: how long the request may go without a byte moving either way.
    std::chrono::milliseconds timeout{60'000};
    // The largest body this request accepts, when smaller than the session's own bound.
    std::optional<std::int64_t> maxResponseBytes;

    // The value of the first field of that name (compared without regard to case).
    std::optional<QByteArray> header(const QByteArray& name) const;
};

}  // namespace inkslate
