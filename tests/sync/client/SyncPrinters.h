/*
 * Gives GoogleTest readable text for the sync client's errors. It finds these overloads by
 * argument-dependent lookup, so they must stay in the namespace of the error types.
 */
#pragma once

#include <ostream>

#include "sync/client/SyncFailure.h"

// Readable failure messages for the sync client's errors.
namespace inkslate {

inline void PrintTo(const SyncError& error, std::ostream* out) {
    *out << "SyncError(" << static_cast<int>(error.kind()) << ", " << error.status() << ", \"" << error.message()
         << "\")";
}

inline void PrintTo(const TransportError& error, std::ostream* out) {
    *out << "TransportError(" << static_cast<int>(error.code) << ", \"" << error.description << "\")";
}

inline void PrintTo(const SyncFailure& failure, std::ostream* out) {
    // The second branch dereferences the transport error, so a failure must hold one of the two.
    if (failure.syncError()) PrintTo(*failure.syncError(), out);
    else PrintTo(*failure.transportError(), out);
}

}  // namespace inkslate
