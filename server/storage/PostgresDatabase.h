#pragma once

#include "server/storage/SqlDatabase.h"

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace inkslate::server {

// A PostgreSQL database reached by a libpq connection URL through a bounded pool. Writes run
// in READ COMMITTED under the row locks they take; reads in one REPEATABLE READ snapshot.
// Connections that broke are dropped, with every idle one (the server probably restarted),
// and new ones are made on demand; while none can be made, transactions fail as unavailable.
class PostgresDatabase final : public SqlDatabase {
public:
    // Connects once to check the URL; errors never repeat the URL.
    static std::expected<std::unique_ptr<PostgresDatabase>, StoreError> open(const std::string& url,
                                                                             int maxConnections = 16);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    SqlDialect dialect() const override { return SqlDialect::postgres; }

protected:
    std::expected<void, SqlError> attempt(Access access, const Body& body) override;

private:
    class Connection;
    PostgresDatabase(std::string url, int maxConnections);
    std::expected<std::unique_ptr<Connection>, SqlError> acquire();
    void release(std::unique_ptr<Connection> connection, bool broken);

    const std::string url_;
    const int maxConnections_;
    std::mutex poolMutex_;
    std::condition_variable poolChanged_;
    std::vector<std::unique_ptr<Connection>> idle_;  // guarded by poolMutex_
    int opened_ = 0;                                 // guarded by poolMutex_
};

}  // namespace inkslate::server
