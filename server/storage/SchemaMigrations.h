#pragma once

#include "server/storage/SqlDatabase.h"
#include "server/storage/StoreError.h"

#include <expected>

namespace inkslate::server {

// The newest schema version this program knows.
int latestSchemaVersion();

// Brings the database's schema up to `targetVersion` (the newest by default), applying each
// missing version in order in one transaction and recording it in schema_migrations. Several
// processes may open one PostgreSQL database at once: they take turns under an advisory lock,
// and each version is applied once. Fails, changing nothing, on a database whose schema is
// newer than this program.
std::expected<void, StoreError> migrateSchema(SqlDatabase& database, int targetVersion = latestSchemaVersion());

}  // namespace inkslate::server
