/*
 * Carries one HTTP/1.1 request and its answer over a socket of its own, as a chain of Qt signals
 * that a coroutine waits on. run() starts the connection and suspends in Completion. The socket
 * connects directly, with or without TLS, or to a proxy that is first asked for a tunnel, and
 * sendRequest writes the request once that path is open. Arriving bytes go through readAvailable
 * to the parser, and settle turns its verdict into a result. Success, error, time-out and abort
 * all end in finish, which keeps the first result, shuts the socket down and queues the waiting
 * coroutine.
 */
#include "sync/client/HttpExchange.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

#include "sync/client/HeaderField.h"

namespace inkslate {

namespace {

// Read in pieces so one turn of the event loop never copies more than this at once.
constexpr qint64 readPiece = 64 * 1024;

// The three TLS errors become one, so callers have a single code to test; whatever is not listed
// ends as an unknown network error.
QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::SslInternalError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::SslInvalidUserDataError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError: return QNetworkReply::UnknownNetworkError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

bool isHttps(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// The port appears only when it differs from the scheme's default: https on 8443 gives
// "host:8443", on 443 just "host". An IPv6 address gets its brackets back, as its own colons would
// otherwise read as a port.
QByteArray hostField(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) host = '[' + host + ']';
    const int defaultPort = isHttps(url) ? 443 : 80;
    const int port = url.port(defaultPort);
    if (port != defaultPort) host += ':' + QByteArray::number(port);
    return host;
}

QByteArray requestTarget(const QUrl& url) {
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/')) target.prepend('/');
    return target;
}

}  // namespace

// Suspends run() until finish has stored a result. When start() already failed, await_ready is
// true and the coroutine goes straight on, so a finish without a waiter loses nothing.
struct HttpExchange::Completion {
    HttpExchange& exchange;
    bool await_ready() const noexcept { return exchange.result_.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { exchange.waiter_ = handle; }
    void await_resume() const noexcept {}
};

// parser_ reads request_.method, which works because request_ is declared, and so initialised,
// before it. A HEAD answer has no body, whatever length it announces.
HttpExchange::HttpExchange(HttpRequest request, std::int64_t maxResponseBytes)
    : request_(std::move(request)),
      maxResponseBytes_(maxResponseBytes),
      parser_(maxResponseBytes, request_.method != "HEAD") {
    idle_.setSingleShot(true);
    QObject::connect(&idle_, &QTimer::timeout, &resumer_, [this] { abort(TransportError::timedOut()); });
}

HttpExchange::~HttpExchange() {
    if (socket_) {
        // abort() can emit disconnected, which would call connectionEnded on an object being
        // destroyed, so the signals are cut first.
        socket_->disconnect();
        socket_->abort();
    }
}

QCoro::Task<std::expected<HttpResponse, TransportError>> HttpExchange::run() {
    start();
    co_await Completion{*this};
    co_return std::move(*result_);
}

void HttpExchange::abort(TransportError error) {
    if (result_) return;
    finish(std::unexpected(std::move(error)));
}

void HttpExchange::start() {
    for (const auto& [name, value] : request_.headers) {
        // A field that could end the line early would let its value smuggle a second request.
        if (!header_field::isValidName(name) || !header_field::isValidValue(value)) {
            finish(std::unexpected(TransportError::malformed("The request has a malformed header field.")));
            return;
        }
    }
    // Decides the socket's real type: the casts to QSslSocket further down hold only because they
    // are reached for https alone.
    const bool secure = isHttps(request_.url);
    if (secure && !QSslSocket::supportsSsl()) {
        finish(std::unexpected(TransportError{QNetworkReply::SslHandshakeFailedError, "TLS is not available."}));
        return;
    }
    socket_ = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    // Our reads drain the socket on every turn; this bounds what it buffers in between.
    socket_->setReadBufferSize(4 * readPiece);
    QTcpSocket* socket = socket_.get();
    // Every connection uses resumer_ as its context, which lets finish cut them all with one
    // disconnect.
    QObject::connect(socket, &QAbstractSocket::readyRead, &resumer_, [this] { readAvailable(); });
    QObject::connect(socket, &QAbstractSocket::bytesWritten, &resumer_, [this] { idle_.start(); });
    QObject::connect(socket, &QAbstractSocket::disconnected, &resumer_, [this] { connectionEnded(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &resumer_, [this](QAbstractSocket::SocketError error) {
        // The peer closing is an ordinary end here, since we ask for Connection: close; whether
        // the answer was whole is for the parser to say.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            connectionEnded();
            return;
        }
        finish(std::unexpected(TransportError{networkErrorOf(error), socket_->errorString().toStdString()}));
    });

    // Started before connecting, so host lookup, connection and TLS handshake are under the
    // time-out too.
    idle_.start(static_cast<int>(request_.timeout.count()));
    // Never Qt's own proxy handling: a proxy is reached through our tunnel, with our bounds.
    socket->setProxy(QNetworkProxy::NoProxy);
    const QString host = request_.url.host(QUrl::FullyDecoded);
    if (const std::optional<HttpProxy> proxy = HttpProxy::forTarget(request_.url)) {
        // Only https goes through a proxy: TLS starts once the tunnel is open.
        QObject::connect(socket, &QAbstractSocket::connected, &resumer_, [this, proxy = *proxy] { openTunnel(proxy); });
        // connectToHost leaves the socket in plain text; encrypted fires only after
        // readTunnelAnswer has started TLS, so the request cannot go out to the proxy unencrypted.
        QObject::connect(static_cast<QSslSocket*>(socket), &QSslSocket::encrypted, &resumer_, [this] { sendRequest(); });
        socket->connectToHost(proxy->host, proxy->port);
    } else if (secure) {
        auto* tls = static_cast<QSslSocket*>(socket);
        QObject::connect(tls, &QSslSocket::encrypted, &resumer_, [this] { sendRequest(); });
        tls->connectToHostEncrypted(host, static_cast<quint16>(request_.url.port(443)));
    } else {
        QObject::connect(socket, &QAbstractSocket::connected, &resumer_, [this] { sendRequest(); });
        socket->connectToHost(host, static_cast<quint16>(request_.url.port(80)));
    }
}

// Asks the proxy for a connection to the target. The authority carries its port even when it is
// the default, as in "example.com:443", unlike the Host field that hostField builds.
void HttpExchange::openTunnel(const HttpProxy& proxy) {
    if (result_) return;
    idle_.start();
    tunnelling_ = true;
    QByteArray host = request_.url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) host = '[' + host + ']';
    const QByteArray authority = host + ':' + QByteArray::number(request_.url.port(443));
    QByteArray head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!proxy.authorization.isEmpty()) head += "Proxy-Authorization: " + proxy.authorization + "\r\n";
    socket_->write(head + "\r\n");
}

void HttpExchange::readTunnelAnswer() {
    while (!result_ && tunnelling_ && socket_->bytesAvailable() > 0) {
        // Reads at most one byte past the limit: enough to tell that the head is too large without
        // buffering more of it.
        const qint64 room = qint64(HttpResponseParser::maxHeadBytes) + 1 - tunnelAnswer_.size();
        tunnelAnswer_ += socket_->read(std::max<qint64>(room, 1));
        const qsizetype end = tunnelAnswer_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (std::size_t(tunnelAnswer_.size()) > HttpResponseParser::maxHeadBytes)
                finish(std::unexpected(TransportError::malformed("The proxy's answer is too large.")));
            // After a failure above, the loop ends because result_ is now set.
            continue;
        }
        // TLS speaks first through the tunnel: a proxy that sends more has not opened one.
        if (end + 4 != tunnelAnswer_.size() || socket_->bytesAvailable() > 0) {
            finish(std::unexpected(TransportError::malformed("The proxy sent bytes before the tunnel opened.")));
            return;
        }
        // A parser of its own, so the proxy's fields do not mix with the real answer. With no body
        // expected it is complete at the blank line, even if the proxy sends a Content-Length.
        HttpResponseParser head(0, false);
        head.feed(tunnelAnswer_);
        if (head.state() != HttpResponseParser::State::complete) {
            finish(std::unexpected(TransportError::malformed("The proxy's answer is malformed.")));
            return;
        }
        const int status = head.status();
        // Any 2xx opens the tunnel. 407 gets a code of its own, so that missing or wrong proxy
        // credentials can be told from a plain refusal.
        if (status / 100 != 2) {
            const auto code = status == 407 ? QNetworkReply::ProxyAuthenticationRequiredError
                                            : QNetworkReply::ProxyConnectionRefusedError;
            finish(std::unexpected(
                TransportError{code, "The proxy refused the connection (status " + std::to_string(status) + ")."}));
            return;
        }
        // Cleared before TLS starts: from here on readAvailable must hand the decrypted bytes to
        // parser_ and not back to this method.
        tunnelling_ = false;
        tunnelAnswer_.clear();
        // The certificate must name the host we asked for, not the proxy we connected to.
        auto* tls = static_cast<QSslSocket*>(socket_.get());
        tls->setPeerVerifyName(request_.url.host(QUrl::FullyDecoded));
        tls->startClientEncryption();
    }
}

void HttpExchange::sendRequest() {
    if (result_) return;
    idle_.start();
    QByteArray head = request_.method + ' ' + requestTarget(request_.url) + " HTTP/1.1\r\n";
    head += "Host: " + hostField(request_.url) + "\r\n";
    for (const auto& [name, value] : request_.headers) {
        // Dropped rather than refused: these fields are written here, and a second Host or
        // Content-Length would make the message ambiguous.
        if (header_field::isTransportOwned(name)) continue;
        head += name + ": " + value + "\r\n";
    }
    // A POST or PUT without a body still says "Content-Length: 0", so the server does not wait for
    // one; a GET without a body sends no length.
    if (request_.body || request_.method == "POST" || request_.method == "PUT")
        head += "Content-Length: " + QByteArray::number(request_.body ? request_.body->size() : 0) + "\r\n";
    // We never inflate: an encoded answer would be bytes we cannot bound or check.
    head += "Accept-Encoding: identity\r\n";
    // With one answer per connection, the server may also mark the end of a body by closing.
    head += "Connection: close\r\n\r\n";
    socket_->write(head);
    if (request_.body) socket_->write(*request_.body);
    // Sent now rather than on the event loop's next turn, which waits behind whatever the
    // window is busy with (laying out a big paste): the answer comes a turn earlier.
    socket_->flush();
}

// Runs on each arrival and once more at the end of the connection. Bytes go to the proxy's answer
// while the tunnel is being set up, otherwise to the parser.
void HttpExchange::readAvailable() {
    if (result_) return;
    idle_.start();
    if (tunnelling_) {
        readTunnelAnswer();
        return;
    }
    // settle may finish the exchange and abort the socket in the middle of the loop, so result_ is
    // tested before each read.
    while (!result_ && socket_->bytesAvailable() > 0) {
        const QByteArray piece = socket_->read(readPiece);
        if (piece.isEmpty()) break;
        parser_.feed(piece);
        settle();
    }
}

// Reached from both disconnected and a remote-close error, and leaves a result in every case.
// Bytes may still be buffered when the peer closes, so they are read before the parser is told
// that no more will come.
void HttpExchange::connectionEnded() {
    if (result_) return;
    readAvailable();
    if (result_) return;
    if (tunnelling_) {
        finish(std::unexpected(
            TransportError{QNetworkReply::ProxyConnectionClosedError, "The proxy closed the connection."}));
        return;
    }
    // Completes a body that runs until the close; an answer cut off anywhere else becomes a
    // failure.
    parser_.finish();
    settle();
}

// Must follow every feed() or finish() of the parser, as nothing else looks at its state.
void HttpExchange::settle() {
    switch (parser_.state()) {
    case HttpResponseParser::State::reading:
        return;
    case HttpResponseParser::State::failed:
        // A body over the limit gets its own error, carrying the limit, so callers can tell it
        // from a broken answer.
        finish(std::unexpected(parser_.tooLarge() ? TransportError::tooLarge(maxResponseBytes_)
                                                  : TransportError::malformed(parser_.failure())));
        return;
    case HttpResponseParser::State::complete: {
        HttpResponse response;
        response.status = parser_.status();
        response.headers = parser_.headers();
        response.body = parser_.takeBody();
        finish(std::move(response));
        return;
    }
    }
}

// The one way out. Only the first result counts, so a time-out or cancellation that comes after
// the answer changes nothing.
void HttpExchange::finish(std::expected<HttpResponse, TransportError> result) {
    if (result_) return;
    // Stored before the socket is touched, so that anything called during the shutdown finds the
    // exchange already over.
    result_ = std::move(result);
    idle_.stop();
    if (socket_) {
        // Signals of the socket may still be on their way; none reaches us any more.
        QObject::disconnect(socket_.get(), nullptr, &resumer_, nullptr);
        socket_->abort();
    }
    // Resume from the event loop, never from inside a socket's signal: the awaiting
    // coroutine destroys this exchange and its socket.
    if (waiter_) {
        // The handle is taken out of waiter_, so it is resumed once. With resumer_ as context, Qt
        // drops the queued call if the exchange is destroyed first.
        QMetaObject::invokeMethod(&resumer_, [handle = std::exchange(waiter_, {})] { handle.resume(); },
                                  Qt::QueuedConnection);
    }
}

}  // namespace inkslate
