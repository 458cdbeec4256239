#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sync/client/SyncAPI.h"

namespace inkslate::test {

// The sync service of one account in memory: a chunk stream with sequence numbers, snapshots
// that supersede a document's older chunks, and assets by digest. Every call answers at once,
// so a pass runs to its end inside the clock step that starts it. Its whole content is a
// value, so a test can keep the service as it was at any moment. Faults are off until a test
// sets them: pushes refused, stored in part or stored with the answer lost, and pulls that do not
// see chunks pushed after a chosen moment (so two computers can each pull before either pushes).
class MemoryService final : public SyncAPI {
public:
    struct Content {
        std::vector<IncomingChunk> chunks;
        std::int64_t lastSeq = 0;
        std::map<std::string, QByteArray> assets;
    };

    MemoryService() = default;
    explicit MemoryService(Content content) : content(std::move(content)) {}

    QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> push(std::vector<OutgoingChunk> chunks, CancelToken) override {
        std::map<Uuid, std::int64_t> seqs;
        const std::optional<std::size_t> stored = failPush ? failPush(chunks) : std::nullopt;
        if (stored) chunks.resize(std::min(*stored, chunks.size()));
        for (OutgoingChunk& chunk : chunks) {
            if (chunk.isSnapshot && chunk.supersedesUpTo) {
                std::erase_if(content.chunks, [&](const IncomingChunk& old) {
                    return old.docID == chunk.docID && old.seq <= *chunk.supersedesUpTo;
                });
            }
            const std::int64_t seq = ++content.lastSeq;
            content.chunks.push_back(IncomingChunk{.seq = seq, .docID = chunk.docID, .docType = chunk.docType,
                                                   .isSnapshot = chunk.isSnapshot, .data = chunk.data});
            seqs[chunk.clientChunkID] = seq;
        }
        if (stored) co_return std::unexpected(SyncFailure(SyncError::server(503, "Push failed (503).")));
        co_return seqs;
    }
    QCoro::Task<SyncResult<PullPage>> pull(std::int64_t since, CancelToken) override {
        if (failPull && failPull(since)) co_return std::unexpected(SyncFailure(SyncError::server(503, "Pull failed (503).")));
        PullPage page;
        const std::int64_t visible = pullSeesUpTo ? std::min(*pullSeesUpTo, content.lastSeq) : content.lastSeq;
        page.latestSeq = visible;
        for (const IncomingChunk& chunk : content.chunks) {
            if (chunk.seq <= since) continue;
            if (chunk.seq > visible) break;
            if (page.chunks.size() == chunksPerPage) {
                page.hasMore = true;
                break;
            }
            page.chunks.push_back(chunk);
        }
        co_return page;
    }
    QCoro::Task<SyncResult<void>> uploadAssets(std::vector<AssetUpload> assets, CancelToken) override {
        for (AssetUpload& asset : assets) content.assets[asset.sha256] = asset.data;
        co_return SyncResult<void>{};
    }
    QCoro::Task<SyncResult<std::map<std::string, QByteArray>>> downloadAssets(std::vector<std::string> hashes,
                                                                              std::int64_t, CancelToken) override {
        std::map<std::string, QByteArray> found;
        for (const std::string& hash : hashes) {
            if (auto asset = content.assets.find(hash); asset != content.assets.end()) found[hash] = asset->second;
        }
        co_return found;
    }

    static constexpr std::size_t pageSize = 20;
    std::size_t chunksPerPage = pageSize;
    // Answers true for the pulls (by their cursor) that fail as an unavailable service would.
    std::function<bool(std::int64_t since)> failPull;
    // Answers, for a push, how many of its chunks (from the first) are stored before the call
    // fails as an unavailable service: 0 refuses the push, all of them loses only the answer (the
    // client sends them again). No answer lets the push through.
    std::function<std::optional<std::size_t>(const std::vector<OutgoingChunk>& chunks)> failPush;
    // Pulls see only the chunks up to this sequence number, as if they were made before any later
    // push reached the service: passes at once.
    std::optional<std::int64_t> pullSeesUpTo;
    Content content;
};

}  // namespace inkslate::test
