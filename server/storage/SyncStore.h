#pragma once

#include "server/storage/StoreError.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace inkslate::server {

// The account a verified sign-in names: one per issuer and subject.
struct AccountRecord {
    std::string id;       // the service's own id, what the client records as the account
    std::string issuer;   // the OpenID issuer that vouched for the subject
    std::string subject;  // the issuer's stable id of the person
    std::string email;
    bool emailVerified = false;
    std::optional<std::string> name;
};

// The issuer under which accounts made by the operator are kept. Not a URL, so no outside
// provider's tokens can name it; the service's own ID tokens are mapped to it, which keeps an
// account when the service's public address changes.
inline constexpr const char* localAccountIssuer = "local";

// An account the operator made, that signs in at the service itself with a name and a password.
struct LocalAccount {
    std::string name;
    std::string accountId;     // its AccountRecord, whose subject is the ID tokens' "sub"
    std::string subject;
    std::string passwordHash;  // Argon2id in libsodium's string form, never the password
    std::int64_t createdAt = 0;
};

// An authorization code the sign-in page gave, kept by its SHA-256 until redeemed once.
struct AuthorizationGrant {
    std::string codeHash;
    std::string accountId;
    std::string subject;  // the account's, for the ID token's "sub"
    std::string clientId;
    std::string redirectUri;
    std::string codeChallenge;  // S256
    std::string nonce;
    std::int64_t expiresAt = 0;
};

// A key the service signs its own ID tokens with: the current one, or one rotated out that is
// still published while tokens it signed may be live.
struct StoredSigningKey {
    std::string keyId;
    std::string privateKeyPem;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> retiredAt;
    bool current = false;
};

// One chunk a client asks to commit; its bytes must already be stored under `sha256`.
struct ChunkCommit {
    std::string clientChunkId;  // a UUID the client chose; a retry sends the same one
    std::string docId;
    std::string docType;  // "note" or "workspace"
    bool isSnapshot = false;
    std::int64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    std::optional<std::int64_t> supersedesUpTo;
};

struct CommittedChunk {
    std::string clientChunkId;
    std::int64_t seq = 0;
};

// A chunk as a pull lists it; its bytes are fetched by digest.
struct ListedChunk {
    std::int64_t seq = 0;
    std::string docId;
    std::string docType;
    bool isSnapshot = false;
    std::string sha256;
};

struct ChunkPage {
    std::vector<ListedChunk> chunks;  // ascending seq, each above the cursor
    std::int64_t latestSeq = 0;       // the account's largest sequence number given so far
    bool hasMore = false;
};

// An image an account keeps once per digest.
struct AssetInfo {
    std::string sha256;
    std::int64_t size = 0;
    std::string contentType;
};

// Everything the service keeps, per account: accounts, sessions, content-addressed bytes,
// chunks with their sequence numbers, and assets. Every operation is one transaction and is
// safe to call from many threads and from many service processes on one database at once.
// Ids, digests and texts reach the database as bound parameters only.
class SyncStore {
public:
    virtual ~SyncStore() = default;

    // The account of (issuer, subject), made on first sign-in; email and name are refreshed.
    virtual std::expected<AccountRecord, StoreError> upsertAccount(const std::string& issuer,
                                                                   const std::string& subject,
                                                                   const std::string& email, bool emailVerified,
                                                                   const std::optional<std::string>& name) = 0;

    // Sessions are stored by the SHA-256 of their token only; the token itself never is.
    virtual std::expected<void, StoreError> openSession(const std::string& tokenHash, const std::string& accountId,
                                                        const std::string& deviceName, std::int64_t nowSeconds) = 0;
    // The account of an open session, or nothing when no session has that hash.
    virtual std::expected<std::optional<AccountRecord>, StoreError> sessionAccount(const std::string& tokenHash) = 0;
    // Ends a session; false when none had that hash.
    virtual std::expected<bool, StoreError> closeSession(const std::string& tokenHash) = 0;

    // Of the given digests, those whose bytes the account does not hold.
    virtual std::expected<std::vector<std::string>, StoreError> missingBytes(
        const std::string& accountId, const std::vector<std::string>& digests) = 0;
    // Keeps bytes under their digest (the caller checked that they match it). Storing the same
    // digest again keeps one copy.
    virtual std::expected<void, StoreError> putBytes(const std::string& accountId, const std::string& sha256,
                                                     const std::string& bytes, std::int64_t nowSeconds) = 0;
    // The bytes of a digest the account holds, or nothing.
    virtual std::expected<std::optional<std::string>, StoreError> bytes(const std::string& accountId,
                                                                        const std::string& sha256) = 0;

    // Commits a batch in one transaction: each chunk not committed before gets the account's next
    // sequence number, in batch order; a clientChunkId committed before answers its first number
    // and stores nothing. A snapshot's supersedesUpTo retires its document's earlier chunks up to
    // that number (never the snapshot itself): they stop being listed and bytes no live chunk or
    // asset uses are reclaimed. Fails with StoreError::Kind::bytesMissing, keeping nothing of
    // the batch, when a new chunk's bytes are not stored or differ from its size.
    virtual std::expected<std::vector<CommittedChunk>, StoreError> commitChunks(
        const std::string& accountId, const std::vector<ChunkCommit>& chunks, std::int64_t nowSeconds) = 0;

    // Up to `limit` live chunks above `since`, in sequence order, read in one snapshot.
    virtual std::expected<ChunkPage, StoreError> pullChunks(const std::string& accountId, std::int64_t since,
                                                            int limit) = 0;

    // Of the given digests, those the account has not committed as assets.
    virtual std::expected<std::vector<std::string>, StoreError> missingAssets(
        const std::string& accountId, const std::vector<std::string>& digests) = 0;
    // Records the assets whose bytes are stored with the given size; answers their digests, in
    // input order. An asset whose bytes are missing or of another size is left out.
    virtual std::expected<std::vector<std::string>, StoreError> commitAssets(const std::string& accountId,
                                                                             const std::vector<AssetInfo>& assets,
                                                                             std::int64_t nowSeconds) = 0;
    // Of the given digests, those the account has committed as assets.
    virtual std::expected<std::vector<std::string>, StoreError> committedAssets(
        const std::string& accountId, const std::vector<std::string>& digests) = 0;

    // Reclaims bytes uploaded before `olderThanSeconds` that no chunk or asset uses.
    virtual std::expected<std::int64_t, StoreError> reclaimUnusedBytes(std::int64_t olderThanSeconds) = 0;

    // The secret kept under `name` (the key that signs transfer addresses): the first caller's
    // `candidate` is stored and every caller, in any process on the database, gets that one.
    virtual std::expected<std::string, StoreError> keepSecret(const std::string& name,
                                                              const std::string& candidate) = 0;

    // Answers while the database does.
    virtual std::expected<void, StoreError> ping() = 0;

    // Local accounts. Making one makes its AccountRecord (issuer localAccountIssuer, a random
    // subject, the name as its email and name); nothing when the name is taken.
    virtual std::expected<std::optional<LocalAccount>, StoreError> addLocalAccount(const std::string& name,
                                                                                    const std::string& passwordHash,
                                                                                    std::int64_t nowSeconds) = 0;
    virtual std::expected<std::optional<LocalAccount>, StoreError> localAccount(const std::string& name) = 0;
    // By name.
    virtual std::expected<std::vector<LocalAccount>, StoreError> localAccounts() = 0;
    // False when there is no such account.
    virtual std::expected<bool, StoreError> setLocalPassword(const std::string& name,
                                                             const std::string& passwordHash) = 0;
    // Removes the account with everything it holds (sessions, chunks, bytes, assets, codes), in
    // one transaction; false when there is no such account.
    virtual std::expected<bool, StoreError> removeLocalAccount(const std::string& name) = 0;
    // The account of (issuer, subject) when there is one; never makes one.
    virtual std::expected<std::optional<AccountRecord>, StoreError> accountOf(const std::string& issuer,
                                                                              const std::string& subject) = 0;

    // Keeps a new authorization code, dropping lapsed ones.
    virtual std::expected<void, StoreError> addAuthorizationGrant(const AuthorizationGrant& grant,
                                                                  std::int64_t nowSeconds) = 0;
    // Takes the grant of a code hash out, so that only one caller in any process gets it.
    virtual std::expected<std::optional<AuthorizationGrant>, StoreError> redeemAuthorizationGrant(
        const std::string& codeHash) = 0;

    // Every signing key kept, the current one among them.
    virtual std::expected<std::vector<StoredSigningKey>, StoreError> signingKeys() = 0;
    // Makes this key the current one when there is none yet; any process's first wins.
    virtual std::expected<void, StoreError> keepFirstSigningKey(const std::string& keyId,
                                                                const std::string& privateKeyPem,
                                                                std::int64_t nowSeconds) = 0;
    // Makes this key the current one, retiring the one before; drops keys retired before
    // `dropRetiredBefore`.
    virtual std::expected<void, StoreError> rotateSigningKey(const std::string& keyId, const std::string& privateKeyPem,
                                                             std::int64_t nowSeconds,
                                                             std::int64_t dropRetiredBefore) = 0;
};

// Opens the store a service's configuration names, bringing its schema up to date. An empty
// `database` or "sqlite" keeps one SQLite file, <dataFolder>/inkslate-sync.sqlite3 (the folder
// is made, readable by its owner only); "postgresql://..." or "postgres://..." is a libpq
// connection URL. Errors never repeat the URL's password.
std::expected<std::unique_ptr<SyncStore>, StoreError> openSyncStore(const std::string& database,
                                                                    const std::string& dataFolder);

}  // namespace inkslate::server
