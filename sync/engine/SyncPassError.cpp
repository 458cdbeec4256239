/*
 * Sorts a client failure into a pass error, keeping its text only when neither unauthorized nor
 * cancelled.
 */
#include "sync/engine/SyncPassError.h"

namespace inkslate {

SyncPassError SyncPassError::from(const SyncFailure& failure) {
    if (failure.isUnauthorized()) return unauthorized();
    if (failure.isCancelled()) return cancelled();
    return failed(failure.description());
}

}  // namespace inkslate
