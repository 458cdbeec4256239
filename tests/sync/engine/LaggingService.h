#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tests/sync/engine/MemoryService.h"

namespace inkslate::test {

// One computer's way to a MemoryService that other computers share. Its pushes and assets reach
// the service at once; while a test holds it, its pulls see the service as it was at an earlier
// moment (a copy of its content then, chunks a snapshot superseded later included), as a
// computer lagging behind the others would. So computers can join histories in different groups.
class LaggingService final : public SyncAPI {
public:
    explicit LaggingService(std::shared_ptr<MemoryService> service) : service_(std::move(service)) {}

    // From now on pulls see content, the service as it was earlier, until release.
    void holdAt(MemoryService::Content content) {
        held_ = std::make_shared<MemoryService>(std::move(content));
        held_->chunksPerPage = service_->chunksPerPage;
    }
    void release() { held_.reset(); }
    bool held() const { return held_ != nullptr; }
    // The highest sequence number a pull answered so far: holding earlier than this shows nothing new.
    std::int64_t seenUpTo() const { return seenUpTo_; }

    QCoro::Task<SyncResult<std::map<Uuid, std::int64_t>>> push(std::vector<OutgoingChunk> chunks,
                                                               CancelToken cancel) override {
        co_return co_await service_->push(std::move(chunks), cancel);
    }
    QCoro::Task<SyncResult<PullPage>> pull(std::int64_t since, CancelToken cancel) override {
        const std::shared_ptr<MemoryService> seen = held_ ? held_ : service_;
        auto page = co_await seen->pull(since, cancel);
        if (page) seenUpTo_ = std::max(seenUpTo_, page->latestSeq);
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
    std::shared_ptr<MemoryService> service_;
    std::shared_ptr<MemoryService> held_;
    std::int64_t seenUpTo_ = 0;
};

}  // namespace inkslate::test
