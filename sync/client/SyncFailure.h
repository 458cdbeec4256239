#pragma once

#include <expected>
#include <string>
#include <variant>

#include "sync/client/SyncError.h"
#include "sync/client/TransportError.h"

namespace inkslate {

// Why a call of the sync client failed: the service's own error, or a transport failure
// passed on unchanged.
class SyncFailure {
public:
    SyncFailure(SyncError error) : value_(std::move(error)) {}
    SyncFailure(TransportError error) : value_(std::move(error)) {}

    // The SyncError, or null for a transport failure.
    const SyncError* syncError() const { return std::get_if<SyncError>(&value_); }
    const TransportError* transportError() const { return std::get_if<TransportError>(&value_); }

    bool isUnauthorized() const { return syncError() && syncError()->kind() == SyncError::Kind::unauthorized; }
    // A server error with the given HTTP status.
    bool isServerStatus(int status) const;
    bool isCancelled() const;

    // The text shown to the user and written to the log: the service's error text, or for a
    // transport failure a sentence saying what failed ("Could not connect to the sync server.")
    // followed by the system's reason.
    std::string description() const;

    friend bool operator==(const SyncFailure&, const SyncFailure&) = default;

private:
    std::variant<SyncError, TransportError> value_;
};

template <typename T>
using SyncResult = std::expected<T, SyncFailure>;

}  // namespace inkslate
