#pragma once

#include "server/storage/SyncStore.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace inkslate::test {

// A store that passes every call to another and remembers the digests each account committed
// as assets, since the store itself lists assets only by digest. Thread-safe.
class RecordingSyncStore final : public server::SyncStore {
public:
    explicit RecordingSyncStore(std::shared_ptr<server::SyncStore> inner) : inner_(std::move(inner)) {}

    // Every digest the account's asset commits answered, sorted.
    std::set<std::string> committedAssetDigests(const std::string& accountId) const;

    std::expected<server::AccountRecord, server::StoreError> upsertAccount(
        const std::string& issuer, const std::string& subject, const std::string& email, bool emailVerified,
        const std::optional<std::string>& name) override {
        return inner_->upsertAccount(issuer, subject, email, emailVerified, name);
    }
    std::expected<void, server::StoreError> openSession(const std::string& tokenHash, const std::string& accountId,
                                                        const std::string& deviceName,
                                                        std::int64_t nowSeconds) override {
        return inner_->openSession(tokenHash, accountId, deviceName, nowSeconds);
    }
    std::expected<std::optional<server::AccountRecord>, server::StoreError> sessionAccount(
        const std::string& tokenHash) override {
        return inner_->sessionAccount(tokenHash);
    }
    std::expected<bool, server::StoreError> closeSession(const std::string& tokenHash) override {
        return inner_->closeSession(tokenHash);
    }
    std::expected<std::vector<std::string>, server::StoreError> missingBytes(
        const std::string& accountId, const std::vector<std::string>& digests) override {
        return inner_->missingBytes(accountId, digests);
    }
    std::expected<void, server::StoreError> putBytes(const std::string& accountId, const std::string& sha256,
                                                     const std::string& bytes, std::int64_t nowSeconds) override {
        return inner_->putBytes(accountId, sha256, bytes, nowSeconds);
    }
    std::expected<std::optional<std::string>, server::StoreError> bytes(const std::string& accountId,
                                                                        const std::string& sha256) override {
        return inner_->bytes(accountId, sha256);
    }
    std::expected<std::vector<server::CommittedChunk>, server::StoreError> commitChunks(
        const std::string& accountId, const std::vector<server::ChunkCommit>& chunks,
        std::int64_t nowSeconds) override {
        return inner_->commitChunks(accountId, chunks, nowSeconds);
    }
    std::expected<server::ChunkPage, server::StoreError> pullChunks(const std::string& accountId, std::int64_t since,
                                                                    int limit) override {
        return inner_->pullChunks(accountId, since, limit);
    }
    std::expected<std::vector<std::string>, server::StoreError> missingAssets(
        const std::string& accountId, const std::vector<std::string>& digests) override {
        return inner_->missingAssets(accountId, digests);
    }
    std::expected<std::vector<std::string>, server::StoreError> commitAssets(
        const std::string& accountId, const std::vector<server::AssetInfo>& assets, std::int64_t nowSeconds) override;
    std::expected<std::vector<std::string>, server::StoreError> committedAssets(
        const std::string& accountId, const std::vector<std::string>& digests) override {
        return inner_->committedAssets(accountId, digests);
    }
    std::expected<std::int64_t, server::StoreError> reclaimUnusedBytes(std::int64_t olderThanSeconds) override {
        return inner_->reclaimUnusedBytes(olderThanSeconds);
    }
    std::expected<std::string, server::StoreError> keepSecret(const std::string& name,
                                                              const std::string& candidate) override {
        return inner_->keepSecret(name, candidate);
    }
    std::expected<void, server::StoreError> ping() override { return inner_->ping(); }

private:
    std::shared_ptr<server::SyncStore> inner_;
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> assetDigests_;
};

}  // namespace inkslate::test
