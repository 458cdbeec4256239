#include "sync/client/SyncFailure.h"

namespace inkslate {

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
    return transportError()->description;
}

}  // namespace inkslate
