/*
 * Implements every SyncStore operation as a thin layer over one owned SqlDatabase, so callers work
 * with accounts, chunks and digests and never see SQL. An account id from upsertAccount or
 * accountOf keys the session, byte, chunk and asset calls. Content moves in two steps: putBytes
 * stores it under its digest, then commitChunks or commitAssets refers to that digest, so the
 * upload has to come first.
 */
#pragma once

#include "server/storage/SqlDatabase.h"
#include "server/storage/SyncStore.h"

#include <memory>

namespace inkslate::server {

// The store on a SQL database (SQLite or PostgreSQL): the same statements on both engines,
// every operation one transaction. Each account's row is its commit lock: commits to one
// account take turns and give numbers from its latest_seq, so they are unique, gap-free and
// become visible in order; commits to different accounts run side by side.
class SqlSyncStore final : public SyncStore {
public:
    // Takes a database whose schema is up to date.
    explicit SqlSyncStore(std::unique_ptr<SqlDatabase> database);

    std::expected<AccountRecord, StoreError> upsertAccount(const std::string& issuer, const std::string& subject,
                                                           const std::string& email, bool emailVerified,
                                                           const std::optional<std::string>& name) override;
    std::expected<void, StoreError> openSession(const std::string& tokenHash, const std::string& accountId,
                                                const std::string& deviceName, std::int64_t nowSeconds) override;
    // An error means the database could not answer; an empty optional means no such session.
    // Callers must test both, or an outage would look like a sign-out.
    std::expected<std::optional<AccountRecord>, StoreError> sessionAccount(const std::string& tokenHash) override;
    std::expected<bool, StoreError> closeSession(const std::string& tokenHash) override;
    std::expected<std::vector<std::string>, StoreError> missingBytes(const std::string& accountId,
                                                                     const std::vector<std::string>& digests) override;
    std::expected<void, StoreError> putBytes(const std::string& accountId, const std::string& sha256,
                                             const std::string& bytes, std::int64_t nowSeconds) override;
    std::expected<std::optional<std::string>, StoreError> bytes(const std::string& accountId,
                                                                const std::string& sha256) override;
    // With latest_seq at 7, a batch of A (committed earlier as 5) and B (new) answers A with 5 and
    // B with 8, so a client that lost the reply can resend the whole batch.
    std::expected<std::vector<CommittedChunk>, StoreError> commitChunks(const std::string& accountId,
                                                                        const std::vector<ChunkCommit>& chunks,
                                                                        std::int64_t nowSeconds) override;
    // The cursor is exclusive: with live chunks 4, 7 and 9, since 4 and limit 1 give 7, and the
    // next call passes 7. Superseded chunks leave gaps in the listing, so a gap is not a loss.
    std::expected<ChunkPage, StoreError> pullChunks(const std::string& accountId, std::int64_t since,
                                                    int limit) override;
    std::expected<std::vector<std::string>, StoreError> missingAssets(const std::string& accountId,
                                                                      const std::vector<std::string>& digests) override;
    // Unlike commitChunks, one bad entry does not fail the batch: the caller compares the answer
    // with its input to find assets left out.
    std::expected<std::vector<std::string>, StoreError> commitAssets(const std::string& accountId,
                                                                     const std::vector<AssetInfo>& assets,
                                                                     std::int64_t nowSeconds) override;
    std::expected<std::vector<std::string>, StoreError> committedAssets(
        const std::string& accountId, const std::vector<std::string>& digests) override;
    // Bytes are unused between upload and commit, so the cutoff must lie far enough back to spare
    // uploads still awaiting theirs.
    std::expected<std::int64_t, StoreError> reclaimUnusedBytes(std::int64_t olderThanSeconds) override;
    // Callers must use the returned value, not their candidate, which loses when another process
    // stored one first.
    std::expected<std::string, StoreError> keepSecret(const std::string& name, const std::string& candidate) override;
    std::expected<void, StoreError> ping() override;
    std::expected<std::optional<LocalAccount>, StoreError> addLocalAccount(const std::string& name,
                                                                            const std::string& passwordHash,
                                                                            std::int64_t nowSeconds) override;
    std::expected<std::optional<LocalAccount>, StoreError> localAccount(const std::string& name) override;
    std::expected<std::vector<LocalAccount>, StoreError> localAccounts() override;
    std::expected<bool, StoreError> setLocalPassword(const std::string& name, const std::string& passwordHash) override;
    std::expected<bool, StoreError> removeLocalAccount(const std::string& name) override;
    std::expected<std::optional<AccountRecord>, StoreError> accountOf(const std::string& issuer,
                                                                      const std::string& subject) override;
    std::expected<void, StoreError> addAuthorizationGrant(const AuthorizationGrant& grant,
                                                          std::int64_t nowSeconds) override;
    std::expected<std::optional<AuthorizationGrant>, StoreError> redeemAuthorizationGrant(
        const std::string& codeHash) override;
    std::expected<std::vector<StoredSigningKey>, StoreError> signingKeys() override;
    // Success does not mean this key won; signingKeys tells which one is current.
    std::expected<void, StoreError> keepFirstSigningKey(const std::string& keyId, const std::string& privateKeyPem,
                                                        std::int64_t nowSeconds) override;
    // The cutoff must leave retired keys published until their last tokens lapse: at time 10000
    // with tokens living 3600 seconds, it may be 6400 at most.
    std::expected<void, StoreError> rotateSigningKey(const std::string& keyId, const std::string& privateKeyPem,
                                                     std::int64_t nowSeconds, std::int64_t dropRetiredBefore) override;

private:
    // Sole owner, and the only state here: with no lock in this class, concurrent calls rely on
    // the database for their isolation.
    std::unique_ptr<SqlDatabase> database_;
};

}  // namespace inkslate::server
