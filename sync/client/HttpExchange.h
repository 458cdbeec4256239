#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <coroutine>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "sync/client/HttpProxy.h"
#include "sync/client/HttpRequest.h"
#include "sync/client/HttpResponse.h"
#include "sync/client/HttpResponseParser.h"
#include "sync/client/TransportError.h"

class QTcpSocket;

namespace inkslate {

// One request and its answer over a connection of its own (closed afterwards): writes the
// request with exactly the given fields plus Host, Content-Length, Accept-Encoding identity
// and Connection close, and reads the answer strictly, within a byte bound and an idle
// time-out that restarts whenever bytes move. Follows no redirect. Goes through the proxy the
// environment names (HttpProxy) by a CONNECT tunnel, with TLS and its checks end to end.
// Main thread only; the exchange must outlive run().
class HttpExchange {
public:
    HttpExchange(HttpRequest request, std::int64_t maxResponseBytes);
    ~HttpExchange();
    HttpExchange(const HttpExchange&) = delete;
    HttpExchange& operator=(const HttpExchange&) = delete;

    // Sends the request and answers the whole answer, or why there is none.
    QCoro::Task<std::expected<HttpResponse, TransportError>> run();
    // Ends the exchange at once with this error (cancellation, a deadline). Idempotent.
    void abort(TransportError error);

private:
    struct Completion;

    void start();
    void openTunnel(const HttpProxy& proxy);
    // Reads the proxy's answer to CONNECT, then starts TLS through the tunnel.
    void readTunnelAnswer();
    void sendRequest();
    void readAvailable();
    void connectionEnded();
    // Finishes once the parser has the whole answer or has given up.
    void settle();
    void finish(std::expected<HttpResponse, TransportError> result);

    HttpRequest request_;
    std::int64_t maxResponseBytes_;
    HttpResponseParser parser_;
    std::unique_ptr<QTcpSocket> socket_;
    bool tunnelling_ = false;  // waiting for the proxy's answer to CONNECT
    QByteArray tunnelAnswer_;
    QTimer idle_;
    QObject resumer_;
    std::optional<std::expected<HttpResponse, TransportError>> result_;
    std::coroutine_handle<> waiter_;
};

}  // namespace inkslate
