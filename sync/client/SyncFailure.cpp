#include "sync/client/SyncFailure.h"

namespace inkslate {

namespace {

// Failures to reach the service at all; the others are answers we could not use, already
// described in sentences of their own.
bool isConnectionFailure(QNetworkReply::NetworkError code) {
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// The system's reason, such as "Connection refused", as a sentence.
std::string asSentence(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (text.empty()) return text;
    if (text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
    if (text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

}  // namespace

bool SyncFailure::isServerStatus(int status) const {
    const SyncError* error = syncError();
    return error && error->kind() == SyncError::Kind::server && error->status() == status;
}

bool SyncFailure::isCancelled() const {
    const TransportError* error = transportError();
    return error && error->code == QNetworkReply::OperationCanceledError;
}

std::string SyncFailure::description() const {
    if (const SyncError* error = syncError()) return error->errorDescription();
    const TransportError& error = *transportError();
    const std::string reason = asSentence(error.description);
    if (!isConnectionFailure(error.code)) return reason;
    // What the user sees first says what failed; the system's own words follow.
    const std::string headline = "Could not connect to the sync server.";
    return reason.empty() ? headline : headline + " " + reason;
}

}  // namespace inkslate
