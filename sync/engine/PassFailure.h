#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "platform/Error.h"
#include "sync/client/SyncFailure.h"

namespace inkslate {

// Why a step of a sync pass stopped: the service or the transport failed (a SyncFailure), work
// on this computer failed (a file or a document: an Error), or the pass's session ended, which
// is no failure at all and must end the pass silently.
class PassFailure {
public:
    PassFailure(SyncFailure failure) : value_(std::move(failure)) {}
    PassFailure(Error local) : value_(std::move(local)) {}
    // The session of the pass ended (the engine stopped or started again).
    static PassFailure cancelled() { return PassFailure(Cancelled{}); }

    const SyncFailure* syncFailure() const { return std::get_if<SyncFailure>(&value_); }
    const Error* localError() const { return std::get_if<Error>(&value_); }

    // The service rejected the session.
    bool isUnauthorized() const;
    // The session ended, or a request was cancelled because it did.
    bool isCancelled() const;
    // The text shown to the user and logged.
    std::string description() const;

private:
    struct Cancelled {};
    explicit PassFailure(Cancelled) : value_(Cancelled{}) {}
    std::variant<SyncFailure, Error, Cancelled> value_;
};

template <typename T>
using PassResult = std::expected<T, PassFailure>;

}  // namespace inkslate
