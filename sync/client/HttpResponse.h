#pragma once

#include <QByteArray>

#include <optional>
#include <utility>
#include <vector>

namespace inkslate {

// The answer to an HTTP request: status, header fields and the whole body.
struct HttpResponse {
    // Absent when the answer was not an HTTP response.
    std::optional<int> status;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of the first field of that name (compared without regard to case).
    std::optional<QByteArray> header(const QByteArray& name) const;
};

}  // namespace inkslate
