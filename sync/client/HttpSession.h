#pragma once

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <expected>

#include "sync/client/CancelToken.h"
#include "sync/client/HttpRequest.h"
#include "sync/client/HttpResponse.h"
#include "sync/client/TransportError.h"

class QUrl;

namespace inkslate {

class Scheduler;

// The network session every request of the sync client goes through, with the transport
// rules that hold for all of them: only https (plain http only to loopback hosts), no
// cookies, redirects only to the same scheme, host and port, an idle time-out per request
// (HttpRequest::timeout, restarted whenever bytes move), an overall deadline per request,
// strict HTTP/1.1 framing, and a bound on the size of any one answer (lowered per request by
// HttpRequest::maxResponseBytes). Adds no field of its own beyond the transport's (Host,
// Content-Length, Accept-Encoding identity, Connection).
// Used on the thread that made it (the main thread), from QCoro tasks.
class HttpSession {
public:
    static constexpr std::int64_t defaultMaxResponseBytes = 64 * 1024 * 1024;
    // Long enough for the largest allowed answer on a slow link (64 MiB at about 600 kbit/s),
    // short enough that a service trickling bytes cannot hold a sync pass open for ever.
    static constexpr std::chrono::milliseconds defaultDeadline = std::chrono::minutes(15);

    struct Options {
        std::int64_t maxResponseBytes = defaultMaxResponseBytes;
        std::chrono::milliseconds deadline = defaultDeadline;
        // Runs the deadline; Qt timers when absent. Must outlive the session.
        Scheduler* scheduler = nullptr;
    };

    HttpSession();
    explicit HttpSession(Options options);
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request and reads the whole answer. Any HTTP status is an answer; only a
    // failure to get one (refused address, no connection, time-out, cancellation, refused
    // redirect, malformed or encoded answer, an answer over the size bound) is a
    // TransportError.
    QCoro::Task<std::expected<HttpResponse, TransportError>> perform(HttpRequest request,
                                                                     CancelToken cancel = {});

    // Whether requests may go to this address: https, or plain http to a loopback host.
    static bool isAllowedAddress(const QUrl& url);
    // Same scheme, host and port (the scheme's default port when none is given).
    static bool isSameOrigin(const QUrl& a, const QUrl& b);

    std::int64_t maxResponseBytes() const { return options_.maxResponseBytes; }

private:
    Options options_;
};

}  // namespace inkslate
