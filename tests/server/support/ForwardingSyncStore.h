/*
 * Implements the whole store interface by delegation, so that a test store has to write only the
 * calls it changes. Each override hands its arguments unchanged to the wrapped store and returns
 * that store's result as it came, errors included. The class holds nothing but the pointer to that
 * store: it adds no lock, cache or retry, so thread safety and call order are whatever the wrapped
 * store asks for. A subclass does its own work in an override and reaches the real store through
 * inner_.
 */
#pragma once

#include "server/storage/SyncStore.h"

#include <memory>

namespace inkslate::test {

// A store that passes every call to another; test stores derive from it and change the few
// calls they watch or hold up.
class ForwardingSyncStore : public server::SyncStore {
public:
    // The wrapped store is co-owned, so it lives at least as long as this object. It must not be
    // null, because the calls below dereference it without a check.
    explicit ForwardingSyncStore(std::shared_ptr<server::SyncStore> inner) : inner_(std::move(inner)) {}

    // An override in a subclass sees only calls made through this object. When the wrapped store
    // calls one of its own methods while it works, that call does not come back here.
    std::expected<server::AccountRecord, server::StoreError> upsertAccount(
        const std::string& issuer, const std::string& subject, const std::string& email, bool emailVerified,
        const std::optional<std::string>& name) override {
        return inner_->upsertAccount(issuer, subject, email, emailVerified, name);
    }
    // The time comes from the caller and no clock is read on the way, so a test can choose the
    // time that the store sees.
    std::expected<void, server::StoreError> openSession(const std::string& tokenHash, const std::string& accountId,
                                                        const std::string& deviceName,
                                                        std::int64_t nowSeconds) override {
        return inner_->openSession(tokenHash, accountId, deviceName, nowSeconds);
    }
    // The result has two layers that a subclass must keep apart: the outer expected carries a
    // store failure, the inner optional an absent record.
    std::expected<std::optional<server::AccountRecord>, server::StoreError> sessionAccount(
        const std::string& tokenHash) override {
        return inner_->sessionAccount(tokenHash);
    }
    // The bool sits inside the expected, so testing the returned object only tells whether the
    // store failed. The answer itself needs a dereference.
    std::expected<bool, server::StoreError> closeSession(const std::string& tokenHash) override {
        return inner_->closeSession(tokenHash);
    }
    std::expected<std::vector<std::string>, server::StoreError> missingBytes(
        const std::string& accountId, const std::vector<std::string>& digests) override {
        return inner_->missingBytes(accountId, digests);
    }
    // The digest is not compared with the bytes here; both go on as given. RunningSyncService
    // computes it with sha256Hex and stores the bytes before it commits a chunk or asset that
    // names them.
    std::expected<void, server::StoreError> putBytes(const std::string& accountId, const std::string& sha256,
                                                     const std::string& bytes, std::int64_t nowSeconds) override {
        return inner_->putBytes(accountId, sha256, bytes, nowSeconds);
    }
    std::expected<std::optional<std::string>, server::StoreError> bytes(const std::string& accountId,
                                                                        const std::string& sha256) override {
        return inner_->bytes(accountId, sha256);
    }
    // The batch goes on in a single call. A subclass that split it would change what the wrapped
    // store treats as one commit.
    std::expected<std::vector<server::CommittedChunk>, server::StoreError> commitChunks(
        const std::string& accountId, const std::vector<server::ChunkCommit>& chunks,
        std::int64_t nowSeconds) override {
        return inner_->commitChunks(accountId, chunks, nowSeconds);
    }
    // RunningSyncService::chunks pages with the seq values and hasMore of this answer, so a
    // subclass that drops chunks from a page must keep the two consistent.
    std::expected<server::ChunkPage, server::StoreError> pullChunks(const std::string& accountId, std::int64_t since,
                                                                    int limit) override {
        return inner_->pullChunks(accountId, since, limit);
    }
    std::expected<std::vector<std::string>, server::StoreError> missingAssets(
        const std::string& accountId, const std::vector<std::string>& digests) override {
        return inner_->missingAssets(accountId, digests);
    }
    // RecordingSyncStore replaces this override and calls the wrapped store itself, so this body
    // does not run for it.
    std::expected<std::vector<std::string>, server::StoreError> commitAssets(
        const std::string& accountId, const std::vector<server::AssetInfo>& assets, std::int64_t nowSeconds) override {
        return inner_->commitAssets(accountId, assets, nowSeconds);
    }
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
    // Three outcomes pass through: an error, an empty optional and the new account.
    // RunningSyncService::addAccount reads the empty optional as a name already taken.
    std::expected<std::optional<server::LocalAccount>, server::StoreError> addLocalAccount(
        const std::string& name, const std::string& passwordHash, std::int64_t nowSeconds) override {
        return inner_->addLocalAccount(name, passwordHash, nowSeconds);
    }
    std::expected<std::optional<server::LocalAccount>, server::StoreError> localAccount(
        const std::string& name) override {
        return inner_->localAccount(name);
    }
    std::expected<std::vector<server::LocalAccount>, server::StoreError> localAccounts() override {
        return inner_->localAccounts();
    }
    std::expected<bool, server::StoreError> setLocalPassword(const std::string& name,
                                                             const std::string& passwordHash) override {
        return inner_->setLocalPassword(name, passwordHash);
    }
    std::expected<bool, server::StoreError> removeLocalAccount(const std::string& name) override {
        return inner_->removeLocalAccount(name);
    }
    std::expected<std::optional<server::AccountRecord>, server::StoreError> accountOf(
        const std::string& issuer, const std::string& subject) override {
        return inner_->accountOf(issuer, subject);
    }
    std::expected<void, server::StoreError> addAuthorizationGrant(const server::AuthorizationGrant& grant,
                                                                  std::int64_t nowSeconds) override {
        return inner_->addAuthorizationGrant(grant, nowSeconds);
    }
    std::expected<std::optional<server::AuthorizationGrant>, server::StoreError> redeemAuthorizationGrant(
        const std::string& codeHash) override {
        return inner_->redeemAuthorizationGrant(codeHash);
    }
    std::expected<std::vector<server::StoredSigningKey>, server::StoreError> signingKeys() override {
        return inner_->signingKeys();
    }
    std::expected<void, server::StoreError> keepFirstSigningKey(const std::string& keyId,
                                                                const std::string& privateKeyPem,
                                                                std::int64_t nowSeconds) override {
        return inner_->keepFirstSigningKey(keyId, privateKeyPem, nowSeconds);
    }
    // The two strings and the two times are neighbours of the same type, so swapped arguments
    // would still compile. Keep their order the same here and in the interface.
    std::expected<void, server::StoreError> rotateSigningKey(const std::string& keyId,
                                                             const std::string& privateKeyPem,
                                                             std::int64_t nowSeconds,
                                                             std::int64_t dropRetiredBefore) override {
        return inner_->rotateSigningKey(keyId, privateKeyPem, nowSeconds, dropRetiredBefore);
    }

protected:
    // Protected so that an override can call the wrapped store before or after its own work, as
    // RecordingSyncStore::commitAssets does.
    std::shared_ptr<server::SyncStore> inner_;
};

}  // namespace inkslate::test
