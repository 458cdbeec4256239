/*
 * Answers why a pass stopped by asking the held SyncFailure; a local Error counts as neither
 * unauthorized nor cancelled.
 */
#include "sync/engine/PassFailure.h"

namespace inkslate {

bool PassFailure::isUnauthorized() const {
    const SyncFailure* failure = syncFailure();
    return failure && failure->isUnauthorized();
}

bool PassFailure::isCancelled() const {
    if (std::holds_alternative<Cancelled>(value_)) return true;
    const SyncFailure* failure = syncFailure();
    return failure && failure->isCancelled();
}

std::string PassFailure::description() const {
    if (const SyncFailure* failure = syncFailure()) return failure->description();
    if (const Error* error = localError()) return error->describe();
    // Reached when the variant holds Cancelled, for which both getters return null.
    return "The sync pass was cancelled.";
}

}  // namespace inkslate
