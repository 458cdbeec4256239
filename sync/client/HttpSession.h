#pragma once

#include <QCoroTask>

#include <cstdint>
#include <expected>
#include <memory>

#include "sync/client/CancelToken.h"
#include "sync/client/HttpRequest.h"
#include "sync/client/HttpResponse.h"
#include "sync/client/TransportError.h"

class QNetworkAccessManager;
class QUrl;

namespace inkslate {

// The network session every request of the sync client goes through, with the transport
// rules that hold for all of them: only https (plain http only to loopback hosts), no
// cookies sent or stored, redirects only to the same scheme, host and port, a transfer
// time-out per request, and a bound on the size of any one answer. Lives on the thread
// that made it (the main thread) and is used only there, from QCoro tasks.
class HttpSession {
public:
    static constexpr std::int64_t defaultMaxResponseBytes = 64 * 1024 * 1024;

    explicit HttpSession(std::int64_t maxResponseBytes = defaultMaxResponseBytes);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request and reads the whole answer. Any HTTP status is an answer; only a
    // failure to get one (refused address, no connection, time-out, cancellation, refused
    // redirect, an answer over the size bound) is a TransportError.
    QCoro::Task<std::expected<HttpResponse, TransportError>> perform(HttpRequest request,
                                                                     CancelToken cancel = {});

    // Whether requests may go to this address: https, or plain http to a loopback host.
    static bool isAllowedAddress(const QUrl& url);

    std::int64_t maxResponseBytes() const { return maxResponseBytes_; }

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    std::int64_t maxResponseBytes_;
};

}  // namespace inkslate
