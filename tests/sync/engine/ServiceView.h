#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "sync/client/SyncAPI.h"
#include "tests/sync/engine/MemoryService.h"

namespace inkslate::test {

// One computer's view of a shared MemoryService: its pulls see only the chunks a test showed it
// (and its own pushes), numbered in the order they were shown. So the histories of several
// computers can meet in any grouping, not only in the one order a single stream of chunks gives.
// A snapshot's supersedesUpTo counts in this view's numbers, so it is not passed on: the service
// keeps the older chunks, which a snapshot never needs gone.
class ServiceView final : public SyncAPI {
public:
    explicit ServiceView(std::shared_ptr<MemoryService> service) : service_(std::move(service)) {}

    // Makes these chunks of the service (by its sequence numbers) visible after those shown
    // before, in the service's order; ones already shown stay where they are.
    void show(const std::set<std::int64_t>& seqs) {
        for (std::int64_t seq : seqs) {
            if (!known_.contains(seq)) append(seq);
        }
    }
    void showAll() {
        for (const IncomingChunk& chunk : service_->content.chunks) {
            if (!known_.contains(chunk.seq)) append(chunk.seq);
        }
    }
    // The service's sequence numbers of every chunk this view holds.
    const std::set<std::int64_t>& known() const { return known_; }

    QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> push(std::vector<OutgoingChunk> chunks,
                                                                CancelToken cancel) override {
        for (OutgoingChunk& chunk : chunks) chunk.supersedesUpTo.reset();
        const std::int64_t before = service_->content.lastSeq;
        auto pushed = co_await service_->push(std::move(chunks), cancel);
        // What the service stored comes back through this view's pulls, as it would from the service.
        for (std::int64_t seq = before + 1; seq <= service_->content.lastSeq; ++seq) append(seq);
        if (!pushed) co_return pushed;
        std::map<Uuid, std::int64_t> local;
        for (const auto& [id, seq] : *pushed) local[id] = localSeq(seq);
        co_return local;
    }
    QCoro::Task<SyncResult<PullPage>> pull(std::int64_t since, CancelToken) override {
        PullPage page;
        page.latestSeq = static_cast<std::int64_t>(shown_.size());
        for (std::size_t at = static_cast<std::size_t>(std::max<std::int64_t>(since, 0)); at < shown_.size(); ++at) {
            if (page.chunks.size() == service_->chunksPerPage) {
                page.hasMore = true;
                break;
            }
            IncomingChunk chunk = chunkOf(shown_[at]);
            chunk.seq = static_cast<std::int64_t>(at) + 1;
            page.chunks.push_back(std::move(chunk));
        }
        co_return page;
    }
    QCoro::Task<SyncResult<void>> uploadAssets(std::vector<AssetUpload> assets, CancelToken cancel) override {
        co_return co_await service_->uploadAssets(std::move(assets), cancel);
    }
    QCoro::Task<SyncResult<std::map<std::string, QByteArray>>> downloadAssets(std::vector<std::string> hashes,
                                                                              std::int64_t maxSize,
                                                                              CancelToken cancel) override {
        co_return co_await service_->downloadAssets(std::move(hashes), maxSize, cancel);
    }

private:
    void append(std::int64_t seq) {
        shown_.push_back(seq);
        known_.insert(seq);
    }
    std::int64_t localSeq(std::int64_t seq) const {
        return static_cast<std::int64_t>(std::ranges::find(shown_, seq) - shown_.begin()) + 1;
    }
    IncomingChunk chunkOf(std::int64_t seq) const {
        auto found = std::ranges::find(service_->content.chunks, seq, &IncomingChunk::seq);
        return found != service_->content.chunks.end() ? *found : IncomingChunk{};
    }

    std::shared_ptr<MemoryService> service_;
    std::vector<std::int64_t> shown_;
    std::set<std::int64_t> known_;
};

}  // namespace inkslate::test
