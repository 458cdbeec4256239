/*
 * Pairs each transport failure with a Qt error code and a text; SyncFailure decides by the code
 * how to present it.
 */
#include "sync/client/TransportError.h"

namespace inkslate {

TransportError TransportError::cancelled() {
    // SyncFailure::isCancelled looks for exactly this code.
    return {QNetworkReply::OperationCanceledError, "The request was cancelled."};
}

TransportError TransportError::insecureAddress() {
    return {QNetworkReply::ProtocolUnknownError,
            "The address is not secure: only https is allowed (plain http only on this computer)."};
}

TransportError TransportError::tooLarge(std::int64_t limit) {
    return {QNetworkReply::UnknownContentError,
            "The answer was larger than the allowed " + std::to_string(limit) + " bytes."};
}

// This code counts as a connection failure, so SyncFailure::description puts its headline before
// the text.
TransportError TransportError::timedOut() { return {QNetworkReply::TimeoutError, "The request timed out."}; }

TransportError TransportError::malformed(std::string why) { return {QNetworkReply::ProtocolFailure, std::move(why)}; }

}  // namespace inkslate
