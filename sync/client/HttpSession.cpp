/*
 * Carries one HTTP request through to its final answer, following redirects that stay on one
 * origin. After the address check, cancellation and an overall deadline are armed on one shared
 * stop function. A loop then builds a fresh exchange for each hop, awaits it, and either leaves
 * with a result or rewrites the request for the next hop. The first stop reason is kept beside a
 * pointer to the exchange in flight, so a stop can abort that exchange and also keep the next hop
 * from starting.
 */
#include "sync/client/HttpSession.h"

#include <QHostAddress>
#include <QTimer>

#include <algorithm>
#include <memory>

#include "platform/Scheduler.h"
#include "sync/client/HttpExchange.h"

namespace inkslate {

namespace {

constexpr int maxRedirects = 10;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request that follows a redirect: 303, and 301 or 302 after a POST, turn into a GET
// without body, as browsers do; 307 and 308 repeat the request as it was.
void redirect(HttpRequest& request, int status, QUrl target) {
    request.url = std::move(target);
    // HEAD stays HEAD even on 303. A POST answered 302 becomes a GET, while a PUT answered 302 is
    // sent again as a PUT with its body.
    const bool toGet = (status == 303 && request.method != "HEAD") ||
                       ((status == 301 || status == 302) && request.method == "POST");
    if (!toGet) return;
    request.method = "GET";
    request.body.reset();
    // Content-Type described the body just dropped; the other fields go along to the next hop.
    std::erase_if(request.headers, [](const auto& field) {
        return field.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
    });
}

}  // namespace

HttpSession::HttpSession() : HttpSession(Options{}) {}

HttpSession::HttpSession(Options options) : options_(options) {}

bool HttpSession::isSameOrigin(const QUrl& a, const QUrl& b) {
    const auto defaultPort = [](const QUrl& url) {
        return url.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    };
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.scheme().toLower() == b.scheme().toLower() &&
           a.host().toLower() == b.host().toLower() && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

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

    // The exchange in flight; cancellation and the deadline end it.
    HttpExchange* current = nullptr;
    std::optional<TransportError> stopped;
    auto stop = [&](TransportError error) {
        // The first reason wins: a deadline that fires after a cancellation changes nothing.
        if (stopped) return;
        stopped = error;
        if (current) current->abort(std::move(error));
    };
    // Declared after the locals its callback refers to, so it is destroyed before them.
    CancelToken::Registration registration = cancel.onCancel([&] { stop(TransportError::cancelled()); });
    TaskHandle deadlineTask;
    QTimer deadlineTimer;
    // Armed once before the loop, so all hops share one deadline.
    if (options_.scheduler) {
        const double seconds = std::chrono::duration<double>(options_.deadline).count();
        deadlineTask = options_.scheduler->after(seconds, [&] { stop(TransportError::timedOut()); });
    } else {
        deadlineTimer.setSingleShot(true);
        QObject::connect(&deadlineTimer, &QTimer::timeout, [&] { stop(TransportError::timedOut()); });
        deadlineTimer.start(options_.deadline);
    }

    // A request can lower the session's bound but not raise it: with 64 MiB here, asking for 1 MiB
    // gives 1 MiB and asking for 100 MiB gives 64 MiB.
    const std::int64_t bound = request.maxResponseBytes
                                   ? std::min(*request.maxResponseBytes, options_.maxResponseBytes)
                                   : options_.maxResponseBytes;
    std::expected<HttpResponse, TransportError> result = std::unexpected(TransportError::cancelled());
    for (int hop = 0;; ++hop) {
        // Honours a stop that came too late to end the previous exchange, before another request
        // goes out.
        if (stopped) {
            result = std::unexpected(*stopped);
            break;
        }
        HttpExchange exchange(request, bound);
        current = &exchange;
        result = co_await exchange.run();
        // The exchange dies at the end of this pass, so stop must not find it through the pointer
        // afterwards.
        current = nullptr;
        if (!result) break;
        // We asked for identity: anything else is bytes we could neither bound nor check.
        const std::optional<QByteArray> coding = result->header("Content-Encoding");
        if (coding && coding->trimmed().toLower() != "identity") {
            result = std::unexpected(TransportError::malformed("The answer came encoded, which was not asked for."));
            break;
        }
        if (!isRedirect(*result->status)) break;
        const std::optional<QByteArray> location = result->header("Location");
        // Without a target the status itself is the answer.
        if (!location) break;
        // Location may be relative: /b resolves against the current hop's address. As each target
        // keeps the scheme and host, the address check made at the start holds for every hop.
        const QUrl target = request.url.resolved(QUrl::fromEncoded(*location));
        if (!target.isValid() || !isSameOrigin(request.url, target)) {
            result = std::unexpected(
                TransportError{QNetworkReply::InsecureRedirectError, "The answer redirected to another host."});
            break;
        }
        // hop counts from 0, so a redirect in the tenth answer (hop 9) ends the loop here.
        if (hop + 1 >= maxRedirects) {
            result = std::unexpected(TransportError{QNetworkReply::TooManyRedirectsError, "Too many redirects."});
            break;
        }
        redirect(request, *result->status, target);
    }
    deadlineTask.cancel();
    deadlineTimer.stop();
    co_return result;
}

}  // namespace inkslate
