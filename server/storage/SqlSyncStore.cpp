/*
 * Stores accounts, sessions, uploaded bytes, synced chunks, assets, local logins, authorization
 * grants and signing keys in SQL tables. Bytes arrive first, keyed by account and digest; a later
 * commit of chunks or assets checks that they are present with the right size and then refers to
 * them. Those commits and the reclaiming of bytes take the account's row lock before they look, so
 * neither acts on a state the other is changing. Database work runs inside a body given to
 * `transact`, which fills variables declared outside it; these are returned only once `transact`
 * has succeeded.
 */
#include "server/storage/SqlSyncStore.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace inkslate::server {

namespace {

using Access = SqlDatabase::Access;
using Unexpected = std::unexpected<SqlError>;

// A random (version 4) UUID in lower case: the service's own account ids.
std::expected<std::string, StoreError> newAccountId() {
    // A UUID is 128 bits, so sixteen random bytes fill it before the fixed bits are set.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return std::unexpected(StoreError{StoreError::Kind::internal, "No random bytes for a new account id."});
    // The upper half of byte 6 becomes the version: 0xab turns into 0x4b, so the third group of
    // the text starts with 4.
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    // The top two bits of byte 8 become binary 10, the variant: 0xff turns into 0xbf, so the
    // fourth group starts with 8, 9, a or b.
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    // Thirty-two hex digits, four hyphens and the terminating zero that snprintf writes.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text);
}

// Reads the account's number and locks its row until the transaction ends, so that writers
// of one account take turns. SQLite's writers already take turns for the whole file.
const char* lockAccountStatement(SqlDialect dialect) {
    // In PostgreSQL, FOR NO KEY UPDATE makes a second taker of the same lock wait, yet still lets
    // foreign-key checks against the account row go on.
    return dialect == SqlDialect::postgres ? "SELECT latest_seq FROM accounts WHERE id = $1 FOR NO KEY UPDATE"
                                           : "SELECT latest_seq FROM accounts WHERE id = $1";
}

// Has three outcomes: an error when the query fails, an empty optional when there is no such
// account, and otherwise its latest number. A caller must look at both layers before using the
// number. Call it before reading anything that the lock is meant to hold still.
std::expected<std::optional<std::int64_t>, SqlError> lockAccount(SqlConnection& db, const std::string& accountId) {
    auto rows = db.run(lockAccountStatement(db.dialect()), {accountId});
    if (!rows) return Unexpected(rows.error());
    if (rows->empty()) return std::nullopt;
    return rows->integer(0, 0);
}

// The shared answer of both commits when the account row they try to lock is not there, for
// example after removeLocalAccount has deleted it.
SqlError noSuchAccount() {
    return SqlError{SqlError::Kind::failed, "No such account."};
}

// The order matters: accountFrom reads these columns by position. sessionAccount spells out the
// same six with a table prefix, so a change here has to be made there and in accountFrom as well.
constexpr const char* accountColumns = "id, issuer, subject, email, email_verified, name";

// Reads six neighbouring columns starting at `first`, in the order of accountColumns. With `first`
// at 2, the id would come from column 2 and the name from column 7.
AccountRecord accountFrom(const SqlRows& rows, std::size_t row, std::size_t first = 0) {
    AccountRecord account;
    account.id = rows.text(row, first);
    account.issuer = rows.text(row, first + 1);
    account.subject = rows.text(row, first + 2);
    account.email = rows.text(row, first + 3);
    account.emailVerified = rows.boolean(row, first + 4);
    // A NULL name leaves the optional empty, which keeps "no name" apart from an empty name.
    if (!rows.isNull(row, first + 5)) account.name = rows.text(row, first + 5);
    return account;
}

// Deletes the account's bytes of `digest` when no live chunk and no asset uses them.
std::expected<std::int64_t, SqlError> reclaimIfUnused(SqlConnection& db, const std::string& accountId,
                                                      const std::string& digest) {
    // The checks are part of the DELETE, so there is no gap between looking and deleting. A
    // retired chunk does not count as a user, which means its row can outlive its bytes. The
    // result is 0 when something still uses the digest or nothing was stored under it. Chunks have
    // to be marked retired before this runs, or they still protect their bytes.
    auto deleted = db.run(
        "DELETE FROM stored_bytes WHERE account_id = $1 AND sha256 = $2"
        " AND NOT EXISTS (SELECT 1 FROM chunks c WHERE c.account_id = $1 AND c.sha256 = $2 AND NOT c.retired)"
        " AND NOT EXISTS (SELECT 1 FROM assets a WHERE a.account_id = $1 AND a.sha256 = $2)",
        {accountId, digest});
    if (!deleted) return Unexpected(deleted.error());
    return deleted->changed;
}

}  // namespace

// Takes over the database; the store owns it from here on.
SqlSyncStore::SqlSyncStore(std::unique_ptr<SqlDatabase> database) : database_(std::move(database)) {}

// Creates the account at its first sign-in and refreshes it at later ones. The pair of issuer and
// subject identifies it, so a changed email updates the same account instead of making a second
// one.
std::expected<AccountRecord, StoreError> SqlSyncStore::upsertAccount(const std::string& issuer,
                                                                     const std::string& subject,
                                                                     const std::string& email, bool emailVerified,
                                                                     const std::optional<std::string>& name) {
    // An id is drawn on each call but is used only if the row is new. On a conflict the update
    // leaves the id column alone, and RETURNING hands back the id stored the first time, so
    // callers must use the returned record's id.
    auto id = newAccountId();
    if (!id) return std::unexpected(id.error());
    const std::string sql = std::string("INSERT INTO accounts (id, issuer, subject, email, email_verified, name)"
                                        " VALUES ($1, $2, $3, $4, $5, $6)"
                                        " ON CONFLICT (issuer, subject) DO UPDATE SET email = excluded.email,"
                                        " email_verified = excluded.email_verified, name = excluded.name"
                                        " RETURNING ") +
                            accountColumns;
    AccountRecord account;
    auto done = database_->transact(Access::writeEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        // Without a name the parameter is NULL, and on a conflict that NULL replaces a name stored
        // earlier.
        SqlParam nameParam = name ? SqlParam(std::string_view(*name)) : SqlParam(nullptr);
        auto rows = db.run(sql, {*id, issuer, subject, email, emailVerified, nameParam});
        if (!rows) return Unexpected(rows.error());
        // Either the insert or the update returns a row, so an empty answer means that neither
        // took effect, and it is reported instead of returning a blank record.
        if (rows->empty()) return Unexpected(SqlError{SqlError::Kind::failed, "The account was not stored."});
        account = accountFrom(*rows, 0);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return account;
}

// Only the hash of the token reaches the table, so lookups must hash the token the same way. If
// the hash is already there its row stays as it was, and the call still succeeds.
std::expected<void, StoreError> SqlSyncStore::openSession(const std::string& tokenHash, const std::string& accountId,
                                                          const std::string& deviceName, std::int64_t nowSeconds) {
    return database_->transact(Access::writeEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        auto rows = db.run("INSERT INTO sessions (token_hash, account_id, device_name, created_at)"
                           " VALUES ($1, $2, $3, $4) ON CONFLICT (token_hash) DO NOTHING",
                           {tokenHash, accountId, deviceName, nowSeconds});
        if (!rows) return Unexpected(rows.error());
        return {};
    });
}

// Resolves a token's hash to its account through the session row. An unknown hash gives an empty
// optional, not an error, so callers can tell "not signed in" from a failing database.
std::expected<std::optional<AccountRecord>, StoreError> SqlSyncStore::sessionAccount(const std::string& tokenHash) {
    const std::string sql = "SELECT a.id, a.issuer, a.subject, a.email, a.email_verified, a.name"
                            " FROM sessions s JOIN accounts a ON a.id = s.account_id WHERE s.token_hash = $1";
    std::optional<AccountRecord> account;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        // Reset at the start of the body, as in the other methods here, so that the result depends
        // on this run of the body alone, even if it were run more than once.
        account.reset();
        auto rows = db.run(sql, {tokenHash});
        if (!rows) return Unexpected(rows.error());
        if (!rows->empty()) account = accountFrom(*rows, 0);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return account;
}

// Returns true if a session was deleted. Closing the same one again returns false without an
// error.
std::expected<bool, StoreError> SqlSyncStore::closeSession(const std::string& tokenHash) {
    bool closed = false;
    auto done = database_->transact(Access::writeEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        auto rows = db.run("DELETE FROM sessions WHERE token_hash = $1", {tokenHash});
        if (!rows) return Unexpected(rows.error());
        closed = rows->changed > 0;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return closed;
}

// Tells a client which digests it still has to upload. The answer keeps the order of the request,
// and a digest asked for twice is listed twice. It is only a hint: no lock is taken, and
// commitChunks and commitAssets check again for themselves.
std::expected<std::vector<std::string>, StoreError> SqlSyncStore::missingBytes(
    const std::string& accountId, const std::vector<std::string>& digests) {
    std::vector<std::string> missing;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        missing.clear();
        for (const std::string& digest : digests) {
            auto rows = db.run("SELECT 1 FROM stored_bytes WHERE account_id = $1 AND sha256 = $2", {accountId, digest});
            if (!rows) return Unexpected(rows.error());
            if (rows->empty()) missing.push_back(digest);
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return missing;
}

std::expected<void, StoreError> SqlSyncStore::putBytes(const std::string& accountId, const std::string& sha256,
                                                       const std::string& bytes, std::int64_t nowSeconds) {
    // A second upload of the same digest keeps the stored copy but counts as fresh, so the
    // reclaiming of abandoned uploads leaves it to the commit that follows. Bytes matter only
    // to a later commit, whose sync makes them durable too: until then a power cut may lose
    // them, and that commit is refused as bytesMissing so the client uploads them again.
    return database_->transact(Access::writeEachUnsynced, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        // On a conflict only created_at changes; the size and data of the first upload stay. The
        // new time matters to reclaimUnusedBytes, which spares rows that are not older than its
        // limit.
        auto rows = db.run("INSERT INTO stored_bytes (account_id, sha256, size, data, created_at)"
                           " VALUES ($1, $2, $3, $4, $5)"
                           " ON CONFLICT (account_id, sha256) DO UPDATE SET created_at = excluded.created_at",
                           {accountId, sha256, static_cast<std::int64_t>(bytes.size()), SqlBytes{bytes}, nowSeconds});
        if (!rows) return Unexpected(rows.error());
        return {};
    });
}

// An empty optional means that nothing is stored under the digest for this account. Stored bytes
// of length zero come back as a present but empty string, so test the optional and not the length.
std::expected<std::optional<std::string>, StoreError> SqlSyncStore::bytes(const std::string& accountId,
                                                                          const std::string& sha256) {
    std::optional<std::string> data;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        data.reset();
        auto rows = db.run("SELECT data FROM stored_bytes WHERE account_id = $1 AND sha256 = $2", {accountId, sha256});
        if (!rows) return Unexpected(rows.error());
        if (!rows->empty()) {
            // Taken by reference so that the data can be moved out of the result instead of
            // copied, which counts for large blobs. A cell that holds no string is returned as
            // empty bytes.
            auto& cell = rows->rows[0][0];
            data = std::holds_alternative<std::string>(cell) ? std::move(std::get<std::string>(cell)) : std::string();
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return data;
}

// Gives each new chunk the next number of its account and returns one result per chunk, in the
// order given. With the latest number at 7 and a batch of A (new), B (already stored as 5), A
// again and C (new), the results are 8, 5, 8 and 9, and the account's number becomes 9. Because
// known chunks keep their numbers, a client that lost the answer can send the same batch again.
std::expected<std::vector<CommittedChunk>, StoreError> SqlSyncStore::commitChunks(
    const std::string& accountId, const std::vector<ChunkCommit>& chunks, std::int64_t nowSeconds) {
    std::vector<CommittedChunk> results;
    // An empty batch returns before the account is looked up, so it succeeds even for an account
    // that does not exist.
    if (chunks.empty()) return results;
    auto done = database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        results.clear();
        // The account's lock, then what is already known of each chunk: a number of its own, and
        // the size of its stored bytes. Sent together; the checks run once the lock is held, so
        // they see every commit of the account before this one.
        std::vector<SqlStatement> reads;
        reads.reserve(chunks.size() + 1);
        // Has to stay first: the reads after it count on the lock being held, and the answers
        // below are picked out by position.
        reads.push_back({lockAccountStatement(db.dialect()), {accountId}});
        for (const ChunkCommit& chunk : chunks) {
            // Two scalar subqueries always yield exactly one row, with NULL where nothing was
            // found. That lets the loop below read row 0 without checking for an empty answer.
            reads.push_back({"SELECT (SELECT seq FROM chunks WHERE account_id = $1 AND client_chunk_id = $2),"
                             " (SELECT size FROM stored_bytes WHERE account_id = $1 AND sha256 = $3)",
                             {accountId, chunk.clientChunkId, chunk.sha256}});
        }
        auto read = db.runAll(reads);
        if (!read) return Unexpected(read.error());
        // No row was there to lock, so there is no number to continue from.
        if ((*read)[0].empty()) return Unexpected(noSuchAccount());
        const std::int64_t latest = (*read)[0].integer(0, 0);
        std::int64_t seq = latest;

        // A chunk committed before, by an earlier attempt or earlier in this batch, keeps its
        // number, retired or not.
        std::map<std::string_view, std::int64_t> numbered;
        // The writes are only gathered in the loop and sent after it, so a chunk refused halfway
        // through the batch leaves none of the earlier ones written.
        std::vector<SqlStatement> writes;
        std::vector<std::size_t> retirements;  // which of the writes retire chunks
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const ChunkCommit& chunk = chunks[i];
            // Answer 0 belongs to the lock, so chunk i is described by answer i + 1.
            const SqlRows& known = (*read)[i + 1];
            // This comes before the check of the bytes on purpose. A chunk that was committed and
            // since retired may have had its bytes reclaimed; sending it again must still return
            // its number and not be refused.
            if (!known.isNull(0, 0)) {
                results.push_back({chunk.clientChunkId, known.integer(0, 0)});
                continue;
            }
            // The reads ran before this batch wrote anything, so a repeat within the batch shows
            // up only in this map. The first occurrence decides what is stored; the repeat merely
            // gets its number.
            if (auto earlier = numbered.find(chunk.clientChunkId); earlier != numbered.end()) {
                results.push_back({chunk.clientChunkId, earlier->second});
                continue;
            }
            // The bytes must be stored and their size must match the one the chunk declares. One
            // mismatch gives up the whole batch, because skipping the chunk would leave the client
            // without a number for it.
            if (known.isNull(0, 1) || known.integer(0, 1) != chunk.size) {
                return Unexpected(
                    SqlError{SqlError::Kind::refused, "Chunk " + chunk.clientChunkId + " was not uploaded."});
            }
            // Numbers are handed out only to chunks that passed the checks, so repeats leave no
            // gaps: from 7, two new chunks get 8 and 9 whatever lies between them.
            ++seq;
            numbered.emplace(chunk.clientChunkId, seq);
            writes.push_back({"INSERT INTO chunks (account_id, seq, client_chunk_id, doc_id, doc_type, is_snapshot,"
                              " sha256, size, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                              {accountId, seq, chunk.clientChunkId, chunk.docId, chunk.docType, chunk.isSnapshot,
                               chunk.sha256, chunk.size, nowSeconds}});
            // Only a snapshot can retire older chunks, and only if it says up to which number it
            // replaces them. The statement goes in right after the snapshot's own insert, so
            // earlier chunks of the same batch are already in the table when it runs.
            if (chunk.isSnapshot && chunk.supersedesUpTo) {
                // Remembers the position the next push_back will fill, so that the digests
                // returned by that UPDATE can be found among the answers.
                retirements.push_back(writes.size());
                // The limit is capped just below the snapshot's own number so that it cannot
                // retire itself. A snapshot numbered 9 that claims to replace everything up to 20
                // retires up to 8. Only chunks of the same document are touched, and those already
                // retired are left out, so their digests are not returned again.
                writes.push_back({"UPDATE chunks SET retired = TRUE"
                                  " WHERE account_id = $1 AND doc_id = $2 AND seq <= $3 AND NOT retired"
                                  " RETURNING sha256",
                                  {accountId, chunk.docId, std::min(*chunk.supersedesUpTo, seq - 1)}});
            }
            results.push_back({chunk.clientChunkId, seq});
        }
        // The new number is saved under the lock and along with the chunks it counts, so the next
        // commit of the account continues after it.
        if (seq != latest) writes.push_back({"UPDATE accounts SET latest_seq = $2 WHERE id = $1", {accountId, seq}});
        // Each chunk was known already; the results are filled in and nothing needs writing.
        if (writes.empty()) return {};

        // The chunks, their retirements and the account's number, sent together; with the
        // commit when no retired bytes are left to reclaim.
        auto written = retirements.empty() ? db.runLast(writes) : db.runAll(writes);
        if (!written) return Unexpected(written.error());
        // A set, since several retired chunks may share a digest and one attempt to reclaim it is
        // enough.
        std::set<std::string> retiredDigests;
        for (std::size_t index : retirements) {
            const SqlRows& retired = (*written)[index];
            for (std::size_t row = 0; row < retired.size(); ++row) retiredDigests.insert(retired.text(row, 0));
        }
        // After the whole batch, so that a digest a later chunk of the batch uses stays.
        for (const std::string& digest : retiredDigests) {
            // The count is not needed here: a digest still in use deletes nothing, and that is not
            // an error.
            if (auto reclaimed = reclaimIfUnused(db, accountId, digest); !reclaimed)
                return Unexpected(reclaimed.error());
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return results;
}

// Returns the account's live chunks numbered above `since`, in rising order. To get the next page,
// pass the last number received. An unknown account gives an empty page, not an error. latestSeq
// can be higher than the last chunk returned, because retired chunks keep their numbers but are
// left out.
std::expected<ChunkPage, StoreError> SqlSyncStore::pullChunks(const std::string& accountId, std::int64_t since,
                                                              int limit) {
    // A limit of zero or less becomes 1, so a page can always move the client forward. The wider
    // type also keeps the `pageSize + 1` below from overflowing at the largest int.
    const std::int64_t pageSize = std::max(limit, 1);
    ChunkPage page;
    auto done = database_->transact(Access::read, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        page = {};
        // The account's number and the page, from one snapshot, sent together. One more than
        // the page holds tells whether more follow.
        auto answers = db.runLast({{"SELECT latest_seq FROM accounts WHERE id = $1", {accountId}},
                                   {"SELECT seq, doc_id, doc_type, is_snapshot, sha256 FROM chunks"
                                    " WHERE account_id = $1 AND seq > $2 AND NOT retired ORDER BY seq LIMIT $3",
                                    {accountId, since, pageSize + 1}}});
        if (!answers) return Unexpected(answers.error());
        const SqlRows& latest = (*answers)[0];
        if (latest.empty()) return {};
        page.latestSeq = latest.integer(0, 0);
        const SqlRows* rows = &(*answers)[1];
        for (std::size_t row = 0; row < rows->size(); ++row) {
            // Reached only when the extra row came back. With a page size of 2 and three rows,
            // rows 0 and 1 are returned, row 2 sets hasMore and is dropped, and the next pull
            // fetches it.
            if (static_cast<std::int64_t>(row) == pageSize) {
                page.hasMore = true;
                break;
            }
            page.chunks.push_back({rows->integer(row, 0), rows->text(row, 1), rows->text(row, 2),
                                   rows->boolean(row, 3), rows->text(row, 4)});
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return page;
}

// Asks about recorded assets, not about stored bytes. A digest whose bytes were uploaded but never
// committed as an asset is still listed as missing here, while missingBytes would leave it out.
std::expected<std::vector<std::string>, StoreError> SqlSyncStore::missingAssets(
    const std::string& accountId, const std::vector<std::string>& digests) {
    std::vector<std::string> missing;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        missing.clear();
        for (const std::string& digest : digests) {
            auto rows = db.run("SELECT 1 FROM assets WHERE account_id = $1 AND sha256 = $2", {accountId, digest});
            if (!rows) return Unexpected(rows.error());
            if (rows->empty()) missing.push_back(digest);
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return missing;
}

// Records uploaded bytes as assets, which keeps them from being reclaimed. Unlike commitChunks it
// does not fail as a whole over one item: those that cannot be recorded are left out of the
// returned digests, and the caller finds them by comparing.
std::expected<std::vector<std::string>, StoreError> SqlSyncStore::commitAssets(const std::string& accountId,
                                                                               const std::vector<AssetInfo>& assets,
                                                                               std::int64_t nowSeconds) {
    std::vector<std::string> committed;
    auto done = database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        committed.clear();
        // Holding the account keeps the bytes from being reclaimed between the check and the record.
        auto latest = lockAccount(db, accountId);
        if (!latest) return Unexpected(latest.error());
        if (!*latest) return Unexpected(noSuchAccount());
        for (const AssetInfo& asset : assets) {
            auto stored = db.run("SELECT size FROM stored_bytes WHERE account_id = $1 AND sha256 = $2",
                                 {accountId, asset.sha256});
            if (!stored) return Unexpected(stored.error());
            // Bytes that are absent or of another size than declared skip this asset alone; the
            // rest of the list goes on.
            if (stored->empty() || stored->integer(0, 0) != asset.size) continue;
            // An asset recorded earlier keeps its first content type and time. Its digest is still
            // reported as committed, so repeating a call gives the same answer.
            auto inserted = db.run("INSERT INTO assets (account_id, sha256, size, content_type, created_at)"
                                   " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (account_id, sha256) DO NOTHING",
                                   {accountId, asset.sha256, asset.size, asset.contentType, nowSeconds});
            if (!inserted) return Unexpected(inserted.error());
            committed.push_back(asset.sha256);
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return committed;
}

// The counterpart of missingAssets: returns the digests that are recorded, in the order asked.
std::expected<std::vector<std::string>, StoreError> SqlSyncStore::committedAssets(
    const std::string& accountId, const std::vector<std::string>& digests) {
    std::vector<std::string> committed;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        committed.clear();
        for (const std::string& digest : digests) {
            auto rows = db.run("SELECT 1 FROM assets WHERE account_id = $1 AND sha256 = $2", {accountId, digest});
            if (!rows) return Unexpected(rows.error());
            if (!rows->empty()) committed.push_back(digest);
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return committed;
}

// Removes bytes older than the limit that no live chunk and no asset uses, such as uploads never
// followed by a commit. It first collects candidates without a lock, then deletes them one account
// at a time, each in a transaction of its own, so a long sweep does not hold up all accounts
// together. If one account fails, the error is returned, though earlier accounts have been dealt
// with already.
std::expected<std::int64_t, StoreError> SqlSyncStore::reclaimUnusedBytes(std::int64_t olderThanSeconds) {
    constexpr const char* unused =
        " FROM stored_bytes b WHERE b.created_at < $1"
        " AND NOT EXISTS (SELECT 1 FROM chunks c WHERE c.account_id = b.account_id AND c.sha256 = b.sha256"
        " AND NOT c.retired)"
        " AND NOT EXISTS (SELECT 1 FROM assets a WHERE a.account_id = b.account_id AND a.sha256 = b.sha256)";
    std::vector<std::pair<std::string, std::string>> candidates;
    auto found = database_->transact(Access::read, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        candidates.clear();
        // The order is needed, not cosmetic: the loop below finds an account's candidates as one
        // unbroken run.
        auto rows = db.run(std::string("SELECT b.account_id, b.sha256") + unused + " ORDER BY b.account_id",
                           {olderThanSeconds});
        if (!rows) return Unexpected(rows.error());
        for (std::size_t row = 0; row < rows->size(); ++row)
            candidates.emplace_back(rows->text(row, 0), rows->text(row, 1));
        return {};
    });
    if (!found) return std::unexpected(found.error());

    // Each account under its own lock, so that no commit of it takes up bytes as they go; the
    // check runs again there, since a commit may have used them in the meantime.
    std::int64_t reclaimed = 0;
    std::size_t next = 0;
    while (next < candidates.size()) {
        const std::string accountId = candidates[next].first;
        // Finds the end of the account's run. For candidates of accounts A, A, B the first round
        // covers positions 0 and 1 and the second covers position 2.
        std::size_t end = next;
        while (end < candidates.size() && candidates[end].first == accountId) ++end;
        // Counted per account and added to the total only after its transaction succeeded.
        std::int64_t count = 0;
        auto done = database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
            count = 0;
            // Only the lock matters here, not the number. A missing account is no error either, as
            // the deletes below simply remove whatever still matches.
            auto latest = lockAccount(db, accountId);
            if (!latest) return Unexpected(latest.error());
            for (std::size_t i = next; i < end; ++i) {
                // The age is tested again along with the use, because putBytes may have refreshed
                // created_at since the candidates were read, and that upload's commit may still be
                // on its way.
                auto deleted = db.run(
                    "DELETE FROM stored_bytes WHERE account_id = $1 AND sha256 = $2 AND created_at < $3"
                    " AND NOT EXISTS (SELECT 1 FROM chunks c WHERE c.account_id = $1 AND c.sha256 = $2"
                    " AND NOT c.retired)"
                    " AND NOT EXISTS (SELECT 1 FROM assets a WHERE a.account_id = $1 AND a.sha256 = $2)",
                    {accountId, candidates[i].second, olderThanSeconds});
                if (!deleted) return Unexpected(deleted.error());
                count += deleted->changed;
            }
            return {};
        });
        if (!done) return std::unexpected(done.error());
        reclaimed += count;
        next = end;
    }
    return reclaimed;
}

// Settles on one value per name: the first candidate stored stays, and later callers get that one
// back whatever they offer. Callers must use the returned value and not their own candidate.
std::expected<std::string, StoreError> SqlSyncStore::keepSecret(const std::string& name,
                                                                const std::string& candidate) {
    std::string kept;
    auto done = database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        auto inserted = db.run("INSERT INTO service_secrets (name, value) VALUES ($1, $2)"
                               " ON CONFLICT (name) DO NOTHING",
                               {name, candidate});
        if (!inserted) return Unexpected(inserted.error());
        // Read back because the insert does nothing when the name is already taken, so its success
        // does not tell which value is kept.
        auto rows = db.run("SELECT value FROM service_secrets WHERE name = $1", {name});
        if (!rows) return Unexpected(rows.error());
        if (rows->empty()) return Unexpected(SqlError{SqlError::Kind::failed, "The secret was not stored."});
        kept = rows->text(0, 0);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return kept;
}

// Succeeds only if a statement makes it to the database and back; no table is read.
std::expected<void, StoreError> SqlSyncStore::ping() {
    return database_->transact(Access::readEach, [](SqlConnection& db) -> std::expected<void, SqlError> {
        auto rows = db.run("SELECT 1");
        if (!rows) return Unexpected(rows.error());
        return {};
    });
}


namespace {

// Holds the FROM and JOIN as well as the columns, so users put SELECT in front and add just a
// WHERE or ORDER BY. The subject comes from the joined accounts row; localAccountFrom depends on
// the order.
constexpr const char* localAccountColumns =
    "l.name, l.account_id, a.subject, l.password_hash, l.created_at"
    " FROM local_accounts l JOIN accounts a ON a.id = l.account_id";

// Fills the fields by position, so it must match localAccountColumns.
LocalAccount localAccountFrom(const SqlRows& rows, std::size_t row) {
    return LocalAccount{rows.text(row, 0), rows.text(row, 1), rows.text(row, 2), rows.text(row, 3),
                        rows.integer(row, 4)};
}

}  // namespace

// Makes an account and the local login that points to it, together in one transaction. An empty
// optional means the name is taken; nothing is changed then, and the existing password hash stays.
std::expected<std::optional<LocalAccount>, StoreError> SqlSyncStore::addLocalAccount(const std::string& name,
                                                                                      const std::string& passwordHash,
                                                                                      std::int64_t nowSeconds) {
    auto id = newAccountId();
    if (!id) return std::unexpected(id.error());
    // A second, separate random value serves as the subject, so the account is identified under
    // the local issuer by something other than its name.
    auto subject = newAccountId();
    if (!subject) return std::unexpected(subject.error());
    std::optional<LocalAccount> made;
    auto done = database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        made.reset();
        // Settles the usual case of a taken name before anything is written. It does not replace
        // the conflict check below, since another maker may add the name after this look.
        auto claimed = db.run("SELECT 1 FROM local_accounts WHERE name = $1", {name});
        if (!claimed) return Unexpected(claimed.error());
        if (!claimed->empty()) return {};
        // $4 is used twice: the local name fills both email and name, and the email is marked as
        // not verified.
        auto account = db.run("INSERT INTO accounts (id, issuer, subject, email, email_verified, name)"
                              " VALUES ($1, $2, $3, $4, FALSE, $4)",
                              {*id, std::string_view(localAccountIssuer), *subject, name});
        if (!account) return Unexpected(account.error());
        // Two makers of one name at once: the second's insert conflicts and it finds none made.
        auto local = db.run("INSERT INTO local_accounts (name, account_id, password_hash, created_at)"
                            " VALUES ($1, $2, $3, $4) ON CONFLICT (name) DO NOTHING",
                            {name, *id, passwordHash, nowSeconds});
        if (!local) return Unexpected(local.error());
        // The name was taken in between. The account row inserted above would be left without a
        // login, so it is deleted again before reporting that none was made.
        if (local->changed == 0) {
            auto dropped = db.run("DELETE FROM accounts WHERE id = $1", {*id});
            if (!dropped) return Unexpected(dropped.error());
            return {};
        }
        made = LocalAccount{name, *id, *subject, passwordHash, nowSeconds};
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return made;
}

// Looks up a login by its exact name, password hash included, so that the caller can check a
// password. An unknown name gives an empty optional.
std::expected<std::optional<LocalAccount>, StoreError> SqlSyncStore::localAccount(const std::string& name) {
    const std::string sql = std::string("SELECT ") + localAccountColumns + " WHERE l.name = $1";
    std::optional<LocalAccount> found;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        found.reset();
        auto rows = db.run(sql, {name});
        if (!rows) return Unexpected(rows.error());
        if (!rows->empty()) found = localAccountFrom(*rows, 0);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return found;
}

std::expected<std::vector<LocalAccount>, StoreError> SqlSyncStore::localAccounts() {
    const std::string sql = std::string("SELECT ") + localAccountColumns + " ORDER BY l.name";
    std::vector<LocalAccount> found;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        found.clear();
        auto rows = db.run(sql);
        if (!rows) return Unexpected(rows.error());
        for (std::size_t row = 0; row < rows->size(); ++row) found.push_back(localAccountFrom(*rows, row));
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return found;
}

// Returns false when there is no login of that name; none is created.
std::expected<bool, StoreError> SqlSyncStore::setLocalPassword(const std::string& name,
                                                               const std::string& passwordHash) {
    bool changed = false;
    auto done = database_->transact(Access::writeEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        auto rows = db.run("UPDATE local_accounts SET password_hash = $2 WHERE name = $1", {name, passwordHash});
        if (!rows) return Unexpected(rows.error());
        changed = rows->changed > 0;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return changed;
}

// Deletes the login together with everything stored under its account. Returns false, with nothing
// changed, when the name is unknown.
std::expected<bool, StoreError> SqlSyncStore::removeLocalAccount(const std::string& name) {
    bool removed = false;
    auto done = database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        removed = false;
        auto found = db.run("SELECT account_id FROM local_accounts WHERE name = $1", {name});
        if (!found) return Unexpected(found.error());
        if (found->empty()) return {};
        const std::string accountId = found->text(0, 0);
        // Locked first: a commit to the account waits for the removal, then finds no account.
        auto locked = db.run(db.dialect() == SqlDialect::postgres ? "SELECT 1 FROM accounts WHERE id = $1 FOR UPDATE"
                                                                  : "SELECT 1 FROM accounts WHERE id = $1",
                             {accountId});
        if (!locked) return Unexpected(locked.error());
        // Rows that carry the account's id go first and the account itself last, so no step leaves
        // rows pointing to a deleted account. Each statement takes the account id as its only
        // parameter. A new table that refers to accounts needs its own DELETE before the last one.
        for (const char* sql : {"DELETE FROM authorization_codes WHERE account_id = $1",
                                "DELETE FROM sessions WHERE account_id = $1", "DELETE FROM assets WHERE account_id = $1",
                                "DELETE FROM chunks WHERE account_id = $1",
                                "DELETE FROM stored_bytes WHERE account_id = $1",
                                "DELETE FROM local_accounts WHERE account_id = $1", "DELETE FROM accounts WHERE id = $1"}) {
            auto rows = db.run(sql, {accountId});
            if (!rows) return Unexpected(rows.error());
        }
        removed = true;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return removed;
}

// Looks up the same pair of issuer and subject that upsertAccount keys on, but never creates or
// refreshes the account.
std::expected<std::optional<AccountRecord>, StoreError> SqlSyncStore::accountOf(const std::string& issuer,
                                                                                const std::string& subject) {
    const std::string sql =
        std::string("SELECT ") + accountColumns + " FROM accounts WHERE issuer = $1 AND subject = $2";
    std::optional<AccountRecord> account;
    auto done = database_->transact(Access::readEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        account.reset();
        auto rows = db.run(sql, {issuer, subject});
        if (!rows) return Unexpected(rows.error());
        if (!rows->empty()) account = accountFrom(*rows, 0);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return account;
}

std::expected<void, StoreError> SqlSyncStore::addAuthorizationGrant(const AuthorizationGrant& grant,
                                                                    std::int64_t nowSeconds) {
    return database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        // Each new grant also sweeps out lapsed ones, so the table does not grow without end. The
        // comparison is strict: at time 500 a grant that expires at 499 goes and one that expires
        // at 500 stays.
        auto lapsed = db.run("DELETE FROM authorization_codes WHERE expires_at < $1", {nowSeconds});
        if (!lapsed) return Unexpected(lapsed.error());
        auto rows = db.run("INSERT INTO authorization_codes"
                           " (code_hash, account_id, subject, client_id, redirect_uri, code_challenge, nonce,"
                           " expires_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                           {grant.codeHash, grant.accountId, grant.subject, grant.clientId, grant.redirectUri, grant.codeChallenge,
                            grant.nonce, grant.expiresAt});
        if (!rows) return Unexpected(rows.error());
        return {};
    });
}

// Hands out a grant once. Expiry is not looked at here: a lapsed grant that has not been swept out
// yet is still returned, with its expiresAt for the caller to compare.
std::expected<std::optional<AuthorizationGrant>, StoreError> SqlSyncStore::redeemAuthorizationGrant(
    const std::string& codeHash) {
    std::optional<AuthorizationGrant> grant;
    auto done = database_->transact(Access::writeEach, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        grant.reset();
        // Reading and deleting are one statement, so of two requests with the same code only one
        // gets the row and the other gets an empty optional. A separate SELECT first could let
        // both succeed.
        auto rows = db.run("DELETE FROM authorization_codes WHERE code_hash = $1 RETURNING"
                           " code_hash, account_id, subject, client_id, redirect_uri, code_challenge, nonce, expires_at",
                           {codeHash});
        if (!rows) return Unexpected(rows.error());
        if (rows->empty()) return {};
        grant = AuthorizationGrant{rows->text(0, 0), rows->text(0, 1), rows->text(0, 2), rows->text(0, 3),
                                   rows->text(0, 4), rows->text(0, 5), rows->text(0, 6), rows->integer(0, 7)};
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return grant;
}

// Lists the keys from oldest to newest, retired ones included, with the key id as tie-break so
// that the order is stable.
std::expected<std::vector<StoredSigningKey>, StoreError> SqlSyncStore::signingKeys() {
    std::vector<StoredSigningKey> keys;
    auto done = database_->transact(Access::read, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        keys.clear();
        // The LEFT JOIN keeps keys the slot does not point to. For those c.slot is NULL, so the
        // last column is true just for the current key.
        auto rows = db.run("SELECT k.key_id, k.private_key, k.created_at, k.retired_at, c.slot IS NOT NULL"
                           " FROM signing_keys k LEFT JOIN current_signing_key c ON c.key_id = k.key_id"
                           " ORDER BY k.created_at, k.key_id");
        if (!rows) return Unexpected(rows.error());
        for (std::size_t row = 0; row < rows->size(); ++row) {
            StoredSigningKey key{rows->text(row, 0), rows->text(row, 1), rows->integer(row, 2), std::nullopt,
                                 rows->boolean(row, 4)};
            // A key that has not been retired has NULL here, and its retiredAt stays empty.
            if (!rows->isNull(row, 3)) key.retiredAt = rows->integer(row, 3);
            keys.push_back(std::move(key));
        }
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return keys;
}

// Offers a key for the case that no current one exists yet. Success does not say whose key was
// kept, so read signingKeys afterwards instead of assuming it is this one.
std::expected<void, StoreError> SqlSyncStore::keepFirstSigningKey(const std::string& keyId,
                                                                  const std::string& privateKeyPem,
                                                                  std::int64_t nowSeconds) {
    return database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        // The key is stored before the slot names it, so the slot never points to a key that is
        // not there.
        auto kept = db.run("INSERT INTO signing_keys (key_id, private_key, created_at) VALUES ($1, $2, $3)",
                           {keyId, privateKeyPem, nowSeconds});
        if (!kept) return Unexpected(kept.error());
        // A process starting at the same moment waits here for the other's commit, then finds
        // the slot taken and drops its own key.
        auto current = db.run("INSERT INTO current_signing_key (slot, key_id) VALUES (1, $1)"
                              " ON CONFLICT (slot) DO NOTHING",
                              {keyId});
        if (!current) return Unexpected(current.error());
        // Nothing inserted means the slot already names another key. This one would never be used
        // to sign, so it is removed within the same transaction.
        if (current->changed == 0) {
            auto dropped = db.run("DELETE FROM signing_keys WHERE key_id = $1", {keyId});
            if (!dropped) return Unexpected(dropped.error());
        }
        return {};
    });
}

// Makes the given key current, retires the others and drops those retired long enough ago, all in
// one transaction. Retired keys stay listed by signingKeys until a later rotation drops them.
std::expected<void, StoreError> SqlSyncStore::rotateSigningKey(const std::string& keyId,
                                                               const std::string& privateKeyPem,
                                                               std::int64_t nowSeconds,
                                                               std::int64_t dropRetiredBefore) {
    return database_->transact(Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        auto kept = db.run("INSERT INTO signing_keys (key_id, private_key, created_at) VALUES ($1, $2, $3)",
                           {keyId, privateKeyPem, nowSeconds});
        if (!kept) return Unexpected(kept.error());
        // Spares the key just inserted, and leaves keys that were already retired at their first
        // time, so that rotating again does not extend their stay.
        auto retired = db.run("UPDATE signing_keys SET retired_at = $1 WHERE retired_at IS NULL AND key_id <> $2",
                              {nowSeconds, keyId});
        if (!retired) return Unexpected(retired.error());
        // Unlike keepFirstSigningKey, this moves the slot to the new key even when it is taken.
        auto current = db.run("INSERT INTO current_signing_key (slot, key_id) VALUES (1, $1)"
                              " ON CONFLICT (slot) DO UPDATE SET key_id = excluded.key_id",
                              {keyId});
        if (!current) return Unexpected(current.error());
        // Runs after the slot has moved on, so the former current key is no longer referred to if
        // it falls under the limit. With a limit of 400, a key retired at 399 goes and one retired
        // at 400 stays. The new key has a NULL retired_at, which no comparison matches, so it
        // always stays.
        auto dropped = db.run("DELETE FROM signing_keys WHERE retired_at < $1", {dropRetiredBefore});
        if (!dropped) return Unexpected(dropped.error());
        return {};
    });
}

}  // namespace inkslate::server
