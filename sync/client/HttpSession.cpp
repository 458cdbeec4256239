#include "sync/client/HttpSession.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace inkslate {

namespace {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Qt reports error statuses through the same error code as transport failures. The network
// and proxy classes (below 200), an unknown scheme and a malformed answer mean no answer
// arrived whole; every other code only mirrors the HTTP status, which the caller reads.
bool isTransportFailure(QNetworkReply::NetworkError code) {
    const int value = static_cast<int>(code);
    if (code == QNetworkReply::NoError) return false;
    return value < 200 || code == QNetworkReply::ProtocolUnknownError || code == QNetworkReply::ProtocolFailure;
}

}  // namespace

HttpSession::HttpSession(std::int64_t maxResponseBytes)
    : manager_(std::make_unique<QNetworkAccessManager>()), maxResponseBytes_(maxResponseBytes) {
    manager_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    manager_->setAutoDeleteReplies(false);
}

HttpSession::~HttpSession() = default;

bool HttpSession::isAllowedAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QCoro::Task<std::expected<HttpResponse, TransportError>> HttpSession::perform(HttpRequest request,
                                                                             CancelToken cancel) {
    // The bearer token, ID tokens and nonces must never cross the network in the clear.
    if (!isAllowedAddress(request.url)) co_return std::unexpected(TransportError::insecureAddress());
    if (cancel.isCancelled()) co_return std::unexpected(TransportError::cancelled());

    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : request.headers) networkRequest.setRawHeader(name, value);

    QNetworkReply* raw = nullptr;
    if (request.method == "GET" && !request.body) {
        raw = manager_->get(networkRequest);
    } else if (request.method == "POST") {
        raw = manager_->post(networkRequest, request.body.value_or(QByteArray()));
    } else if (request.method == "PUT") {
        raw = manager_->put(networkRequest, request.body.value_or(QByteArray()));
    } else if (request.body) {
        raw = manager_->sendCustomRequest(networkRequest, request.method, *request.body);
    } else {
        raw = manager_->sendCustomRequest(networkRequest, request.method);
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(raw);

    // Read as the bytes arrive so that an oversized answer is cut off at the bound instead of
    // being buffered whole.
    QByteArray body;
    bool tooLarge = false;
    bool cancelledByCaller = false;
    const std::int64_t limit = maxResponseBytes_;
    auto readAvailable = [&] {
        if (tooLarge) return;
        body += raw->readAll();
        if (body.size() > limit) {
            tooLarge = true;
            body.clear();
            raw->abort();
        }
    };
    auto checkLength = [&] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit && !tooLarge) {
            tooLarge = true;
            raw->abort();
        }
    };
    QMetaObject::Connection readConnection = QObject::connect(raw, &QNetworkReply::readyRead, readAvailable);
    QMetaObject::Connection metaConnection = QObject::connect(raw, &QNetworkReply::metaDataChanged, checkLength);
    CancelToken::Registration registration = cancel.onCancel([&] {
        cancelledByCaller = true;
        raw->abort();
    });

    if (!raw->isFinished()) co_await raw;

    registration = {};
    if (!tooLarge) readAvailable();
    QObject::disconnect(readConnection);
    QObject::disconnect(metaConnection);

    if (cancelledByCaller) co_return std::unexpected(TransportError::cancelled());
    if (tooLarge) co_return std::unexpected(TransportError::tooLarge(limit));
    const QNetworkReply::NetworkError code = raw->error();
    if (isTransportFailure(code)) {
        if (code == QNetworkReply::OperationCanceledError) {
            // Nobody but the transfer time-out aborts our replies.
            co_return std::unexpected(TransportError{QNetworkReply::TimeoutError, "The request timed out."});
        }
        co_return std::unexpected(TransportError{code, raw->errorString().toStdString()});
    }

    HttpResponse response;
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) response.status = status.toInt();
    for (const auto& [name, value] : raw->rawHeaderPairs()) response.headers.emplace_back(name, value);
    response.body = std::move(body);
    co_return response;
}

}  // namespace inkslate
