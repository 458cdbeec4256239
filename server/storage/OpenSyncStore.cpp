/*
 * Opens the store that the database setting names: PostgreSQL for a connection URL, SQLite in the
 * data folder for "sqlite" or an empty setting. Both paths end in storeOn, which brings the schema
 * up to date before a store exists, and an error at any step is returned to the caller.
 */
#include "server/storage/PostgresDatabase.h"
#include "server/storage/SchemaMigrations.h"
#include "server/storage/SqlSyncStore.h"
#include "server/storage/SqliteDatabase.h"
#include "server/storage/SyncStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace inkslate::server {

namespace {

std::expected<std::unique_ptr<SyncStore>, StoreError> storeOn(std::unique_ptr<SqlDatabase> database) {
    // On failure the database is destroyed with the unique_ptr, so no store ever sits on a schema
    // whose migration failed.
    if (auto migrated = migrateSchema(*database); !migrated) return std::unexpected(migrated.error());
    return std::make_unique<SqlSyncStore>(std::move(database));
}

}  // namespace

std::expected<std::unique_ptr<SyncStore>, StoreError> openSyncStore(const std::string& database,
                                                                    const std::string& dataFolder) {
    if (database.starts_with("postgresql://") || database.starts_with("postgres://")) {
        auto opened = PostgresDatabase::open(database);
        if (!opened) return std::unexpected(opened.error());
        return storeOn(std::move(*opened));
    }
    if (!database.empty() && database != "sqlite") {
        // The message leaves out the given value, which may be a mistyped URL with a password in
        // it.
        return std::unexpected(StoreError{StoreError::Kind::internal,
                                          "The database must be \"sqlite\" or a postgresql:// connection URL."});
    }
    const std::filesystem::path folder = std::filesystem::path(dataFolder.empty() ? "." : dataFolder);
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        // Only a folder made here is restricted to its owner; one that already exists keeps its
        // mode. When creation worked and chmod failed, `error` is clear and the reason comes from
        // errno.
        if (error || ::chmod(folder.c_str(), 0700) != 0) {
            return std::unexpected(StoreError{StoreError::Kind::internal,
                                              "Cannot make the data folder " + folder.string() + ": " +
                                                  (error ? error.message() : std::strerror(errno)) + "."});
        }
    }
    auto opened = SqliteDatabase::open((folder / "inkslate-sync.sqlite3").string());
    if (!opened) return std::unexpected(opened.error());
    return storeOn(std::move(*opened));
}

}  // namespace inkslate::server
