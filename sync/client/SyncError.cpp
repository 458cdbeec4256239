/*
 * Builds server errors and turns each kind of sync failure into the English sentence shown to the
 * user.
 */
#include "sync/client/SyncError.h"

namespace inkslate {

SyncError SyncError::server(int status, std::string message) {
    SyncError error(Kind::server);
    error.status_ = status;
    error.message_ = std::move(message);
    return error;
}

std::string SyncError::errorDescription() const {
    switch (kind_) {
    case Kind::server:
        // The server's own words win; with an empty message and status 503 the text ends in
        // "(503)."
        if (!message_.empty()) return message_;
        return "The sync server returned an error (" + std::to_string(status_) + ").";
    case Kind::unauthorized:
        return "You were signed out. Sign in again to keep syncing.";
    case Kind::integrity:
        return "A download was corrupted.";
    case Kind::invalidResponse:
        return "The sync server sent an unexpected response.";
    }
    return {};
}

}  // namespace inkslate
