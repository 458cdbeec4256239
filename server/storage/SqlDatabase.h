#pragma once

#include "server/storage/SqlConnection.h"
#include "server/storage/StoreError.h"

#include <expected>
#include <functional>

namespace inkslate::server {

// A database reached through a bounded pool of connections, running bodies as transactions.
class SqlDatabase {
public:
    // read: one consistent snapshot, nothing written. write: the only writer of the rows it locks.
    // readEach, writeEach: each statement of the body is a transaction of its own, which
    // spares the round trips of opening and committing one around it.
    // writeEachUnsynced: as writeEach, but not synced to disk at once where that costs a sync
    // of its own (SQLite): a power cut may lose it until the next synced write, whose sync
    // covers it too. Only for writes that a later synced write must rely on anyway.
    enum class Access { read, write, readEach, writeEach, writeEachUnsynced };
    // A transaction's work. It may run several times, so it must start its outputs afresh.
    using Body = std::function<std::expected<void, SqlError>(SqlConnection&)>;

    virtual ~SqlDatabase() = default;
    virtual SqlDialect dialect() const = 0;

    // Runs `body` in one transaction and commits it. Conflicts are tried again a few times and
    // a lost connection once on a new one; then they give StoreError unavailable. A body that
    // answers SqlError refused gives bytesMissing; everything else internal. Nothing of a
    // failed transaction is kept.
    std::expected<void, StoreError> transact(Access access, const Body& body);

protected:
    // One attempt: a connection from the pool, begin, body, commit; rolled back on any failure.
    virtual std::expected<void, SqlError> attempt(Access access, const Body& body) = 0;
};

}  // namespace inkslate::server
