#pragma once

#include "server/storage/SqlDatabase.h"

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace inkslate::server {

// One SQLite file in write-ahead-log mode with full syncs, so a commit that returned survives
// a crash. Writers take turns (one in this process at a time, BEGIN IMMEDIATE against other
// processes); readers run beside them, each in its own snapshot. Writers that wait while
// another writes are committed together, each in a savepoint of one transaction, so that one
// sync of the log serves them all, on a connection of their own: no other connection of this
// process writes, so its page cache stays valid from one group to the next.
class SqliteDatabase final : public SqlDatabase {
public:
    // Opens or creates the file (readable by its owner only).
    static std::expected<std::unique_ptr<SqliteDatabase>, StoreError> open(const std::string& path,
                                                                           int maxConnections = 8);
    ~SqliteDatabase() override;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    SqlDialect dialect() const override { return SqlDialect::sqlite; }

protected:
    std::expected<void, SqlError> attempt(Access access, const Body& body) override;

private:
    class Connection;
    SqliteDatabase(std::string path, int maxConnections);
    std::expected<std::unique_ptr<Connection>, SqlError> acquire();
    std::expected<std::unique_ptr<Connection>, SqlError> connect();
    void release(std::unique_ptr<Connection> connection);

    struct Write;
    std::expected<void, SqlError> write(Access access, const Body& body);
    void commitGroup(const std::vector<Write*>& group);

    const std::string path_;
    const int maxConnections_;
    std::mutex writesMutex_;
    std::vector<Write*> waitingWrites_;  // guarded by writesMutex_
    bool writing_ = false;               // a group is being committed; guarded by writesMutex_
    std::unique_ptr<Connection> writer_;  // used by the group being committed only
    std::mutex poolMutex_;
    std::condition_variable poolChanged_;
    std::vector<std::unique_ptr<Connection>> idle_;  // guarded by poolMutex_
    int opened_ = 0;                                 // guarded by poolMutex_
};

}  // namespace inkslate::server
