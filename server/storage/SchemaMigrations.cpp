/*
 * Keeps the schema as a list of numbered SQL steps and brings a database up to a chosen one of
 * them. The work is one write transaction: it takes a lock on PostgreSQL, makes sure the table of
 * applied versions exists, reads it, then runs and records each step still missing. The statements
 * are written once for both engines, and the byte-string type is filled in just before a statement
 * runs. Since steps and their records commit together, a failure leaves neither behind.
 */
#include "server/storage/SchemaMigrations.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace inkslate::server {

namespace {

// Any fixed number of this service's own, so that only its processes wait on each other.
constexpr std::int64_t migrationLockKey = 0x496e6b736c617465;  // "Inkslate"

// One schema version and the statements that lead to it from the version before. They run in list
// order, so a table must come before its indexes and before tables that reference it.
struct Migration {
    int version;
    std::vector<const char*> statements;  // BYTES stands for the engine's byte-string type
};

// Applied in order, never edited once released: a change of schema is a new version.
const std::vector<Migration>& migrations() {
    // Built on the first call and shared by later ones. Versions must ascend: the last entry is
    // taken as the newest, and steps are applied in list order.
    static const std::vector<Migration> list{
        {1,
         {
             "CREATE TABLE accounts ("
             " id TEXT PRIMARY KEY,"
             " issuer TEXT NOT NULL,"
             " subject TEXT NOT NULL,"
             " email TEXT NOT NULL,"
             " email_verified BOOLEAN NOT NULL,"
             " name TEXT,"
             " latest_seq BIGINT NOT NULL DEFAULT 0,"
             " UNIQUE (issuer, subject))",
             "CREATE TABLE sessions ("
             " token_hash TEXT PRIMARY KEY,"
             " account_id TEXT NOT NULL REFERENCES accounts (id),"
             " device_name TEXT NOT NULL,"
             " created_at BIGINT NOT NULL)",
             "CREATE INDEX sessions_by_account ON sessions (account_id)",
             // Content-addressed bytes of chunks and assets, per account.
             "CREATE TABLE stored_bytes ("
             " account_id TEXT NOT NULL REFERENCES accounts (id),"
             " sha256 TEXT NOT NULL,"
             " size BIGINT NOT NULL,"
             " data BYTES NOT NULL,"
             " created_at BIGINT NOT NULL,"
             " PRIMARY KEY (account_id, sha256))",
             // A retired chunk stays as a tombstone so a retried commit still answers its number.
             "CREATE TABLE chunks ("
             " account_id TEXT NOT NULL REFERENCES accounts (id),"
             " seq BIGINT NOT NULL,"
             " client_chunk_id TEXT NOT NULL,"
             " doc_id TEXT NOT NULL,"
             " doc_type TEXT NOT NULL,"
             " is_snapshot BOOLEAN NOT NULL,"
             " sha256 TEXT NOT NULL,"
             " size BIGINT NOT NULL,"
             " retired BOOLEAN NOT NULL DEFAULT FALSE,"
             " created_at BIGINT NOT NULL,"
             " PRIMARY KEY (account_id, seq),"
             " UNIQUE (account_id, client_chunk_id))",
             "CREATE INDEX live_chunks_by_doc ON chunks (account_id, doc_id, seq) WHERE NOT retired",
             "CREATE INDEX chunks_by_digest ON chunks (account_id, sha256)",
         }},
        {2,
         {
             "CREATE TABLE assets ("
             " account_id TEXT NOT NULL REFERENCES accounts (id),"
             " sha256 TEXT NOT NULL,"
             " size BIGINT NOT NULL,"
             " content_type TEXT NOT NULL,"
             " created_at BIGINT NOT NULL,"
             " PRIMARY KEY (account_id, sha256))",
             "CREATE TABLE service_secrets ("
             " name TEXT PRIMARY KEY,"
             " value TEXT NOT NULL)",
         }},
        {3,
         {
             // Accounts the operator made, signing in at the service's own page.
             "CREATE TABLE local_accounts ("
             " name TEXT PRIMARY KEY,"
             " account_id TEXT NOT NULL UNIQUE REFERENCES accounts (id),"
             " password_hash TEXT NOT NULL,"
             " created_at BIGINT NOT NULL)",
             // Codes the sign-in page gave, by their SHA-256, until redeemed once or lapsed.
             "CREATE TABLE authorization_codes ("
             " code_hash TEXT PRIMARY KEY,"
             " account_id TEXT NOT NULL REFERENCES accounts (id),"
             " subject TEXT NOT NULL,"
             " client_id TEXT NOT NULL,"
             " redirect_uri TEXT NOT NULL,"
             " code_challenge TEXT NOT NULL,"
             " nonce TEXT NOT NULL,"
             " expires_at BIGINT NOT NULL)",
             "CREATE INDEX authorization_codes_by_expiry ON authorization_codes (expires_at)",
             "CREATE INDEX authorization_codes_by_account ON authorization_codes (account_id)",
             // The keys the service signs its own ID tokens with; one row names the current key,
             // so that processes starting at once agree on one.
             "CREATE TABLE signing_keys ("
             " key_id TEXT PRIMARY KEY,"
             " private_key TEXT NOT NULL,"
             " created_at BIGINT NOT NULL,"
             " retired_at BIGINT)",
             "CREATE TABLE current_signing_key ("
             " slot INTEGER PRIMARY KEY CHECK (slot = 1),"
             " key_id TEXT NOT NULL REFERENCES signing_keys (key_id))",
         }},
    };
    return list;
}

// Turns a statement into the engine's own SQL: "data BYTES NOT NULL" becomes "data BYTEA NOT NULL"
// on PostgreSQL and "data BLOB NOT NULL" on SQLite. The search is case-sensitive, so the table
// name stored_bytes stays as it is.
std::string forDialect(const char* statement, SqlDialect dialect) {
    std::string text(statement);
    const std::string placeholder = "BYTES";
    // Replaces the first match only, so a statement can hold one such column at most. Text without
    // the placeholder passes unchanged.
    if (auto at = text.find(placeholder); at != std::string::npos)
        text.replace(at, placeholder.size(), dialect == SqlDialect::postgres ? "BYTEA" : "BLOB");
    return text;
}

}  // namespace

// Reads the last entry, now 3, so the list must never be empty.
int latestSchemaVersion() {
    return migrations().back().version;
}

// Only moves forward: a database at version 3 with a target of 2 is left as it is, and that counts
// as success.
std::expected<void, StoreError> migrateSchema(SqlDatabase& database, int targetVersion) {
    return database.transact(SqlDatabase::Access::write, [&](SqlConnection& db) -> std::expected<void, SqlError> {
        // The lock comes before the first look at the tables, so a process that waited here then
        // sees the versions its predecessor committed. It belongs to the transaction and ends with
        // the commit or rollback, hence no unlock.
        if (db.dialect() == SqlDialect::postgres) {
            if (auto locked = db.run("SELECT pg_advisory_xact_lock($1)", {migrationLockKey}); !locked)
                return std::unexpected(locked.error());
        }
        // On a new database this makes the query below valid; it then answers no rows, and every
        // version up to the target counts as missing.
        if (auto made = db.run("CREATE TABLE IF NOT EXISTS schema_migrations ("
                               " version BIGINT PRIMARY KEY,"
                               " applied_at BIGINT NOT NULL)");
            !made)
            return std::unexpected(made.error());
        auto applied = db.run("SELECT version FROM schema_migrations");
        if (!applied) return std::unexpected(applied.error());
        // Local to the body, which may run again after a conflict, so that each attempt starts
        // from an empty set.
        std::set<std::int64_t> versions;
        for (std::size_t row = 0; row < applied->size(); ++row) versions.insert(applied->integer(row, 0));
        // The set is sorted, so its last element is the highest version applied; the check for
        // empty must come first. The comparison is with the newest known version, not the target:
        // with 3 known, a recorded 4 fails even if the target is 2.
        if (!versions.empty() && *versions.rbegin() > latestSchemaVersion()) {
            return std::unexpected(SqlError{SqlError::Kind::failed,
                                            "The database's schema is newer than this service; run a newer version."});
        }
        for (const Migration& migration : migrations()) {
            // With 1 recorded and a target of 3, this skips 1 and applies 2 and 3. Each version is
            // looked up by itself, so a gap below the highest one would be filled too.
            if (migration.version > targetVersion || versions.contains(migration.version)) continue;
            for (const char* statement : migration.statements) {
                if (auto done = db.run(forDialect(statement, db.dialect())); !done) return std::unexpected(done.error());
            }
            // Recorded in the same transaction as the step's statements, so a version is listed
            // exactly when its tables exist. The time is in whole seconds of the system clock.
            if (auto noted = db.run("INSERT INTO schema_migrations (version, applied_at) VALUES ($1, $2)",
                                    {std::int64_t{migration.version},
                                     std::int64_t{std::chrono::duration_cast<std::chrono::seconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count()}});
                !noted)
                return std::unexpected(noted.error());
        }
        return {};
    });
}

}  // namespace inkslate::server
