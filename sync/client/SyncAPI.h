#pragma once

#include <QByteArray>
#include <QCoroTask>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Uuid.h"
#include "sync/client/AssetUpload.h"
#include "sync/client/CancelToken.h"
#include "sync/client/OutgoingChunk.h"
#include "sync/client/PullPage.h"
#include "sync/client/SyncFailure.h"

namespace inkslate {

// The sync service as the sync engine sees it. Every operation runs on the Qt event loop of
// the calling (main) thread; cancelling the token aborts its transfers. A failure is a
// SyncError or a TransportError; nothing a failed call achieved at the service is reported,
// and no operation changes local state.
class SyncAPI {
public:
    virtual ~SyncAPI() = default;

    // Stores the chunks at the service and answers the sequence number it gave each one, by
    // client chunk id. Success means every chunk was committed. An empty list answers an
    // empty map without a request.
    virtual QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> push(std::vector<OutgoingChunk> chunks,
                                                                       CancelToken cancel = {}) = 0;

    // One page of the chunks after the cursor, every chunk's bytes downloaded and checked.
    // Never asks for a second page by itself.
    virtual QCoro::Task<SyncResult<PullPage>> pull(std::int64_t since, CancelToken cancel = {}) = 0;

    // Makes sure the service holds every given asset under its digest; only those the
    // service asks for are sent.
    virtual QCoro::Task<SyncResult<void>> uploadAssets(std::vector<AssetUpload> assets,
                                                       CancelToken cancel = {}) = 0;

    // The bytes of the assets with these digests, each checked against its digest. Digests
    // the service has nothing for are missing from the answer. An empty list answers an
    // empty map without a request. A body longer than maxSize bytes fails the call
    // (TransportError::tooLarge) as it arrives, so no asset larger than the caller would ever
    // upload is held in memory.
    virtual QCoro::Task<SyncResult<std::map<std::string, QByteArray>>> downloadAssets(
        std::vector<std::string> hashes, std::int64_t maxSize, CancelToken cancel = {}) = 0;
};

}  // namespace inkslate
