#pragma once

#include <expected>
#include <string>

#include "platform/Error.h"
#include "sync/client/SyncFailure.h"

namespace inkslate {

// Why a sync pass ended early, as the runner tells the cases apart: the service rejected the
// session (the engine stops and signs out), the pass's session ended (silent), or anything else
// (a counted failure whose description the user sees).
class SyncPassError {
public:
    enum class Kind { unauthorized, cancelled, failed };

    static SyncPassError unauthorized() { return SyncPassError(Kind::unauthorized, {}); }
    static SyncPassError cancelled() { return SyncPassError(Kind::cancelled, {}); }
    static SyncPassError failed(std::string description) { return SyncPassError(Kind::failed, std::move(description)); }
    // A 401 is unauthorized, a call aborted by the pass's own cancel token is cancelled,
    // everything else failed with the client's description.
    static SyncPassError from(const SyncFailure& failure);
    static SyncPassError from(const Error& error) { return failed(error.describe()); }

    Kind kind() const { return kind_; }
    // The text shown and logged for a failure; empty for the other kinds.
    const std::string& description() const { return description_; }

    friend bool operator==(const SyncPassError&, const SyncPassError&) = default;

private:
    SyncPassError(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

template <typename T>
using PassResult = std::expected<T, SyncPassError>;

}  // namespace inkslate
