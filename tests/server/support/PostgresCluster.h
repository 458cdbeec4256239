#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace inkslate::test {

// A private PostgreSQL server for tests and benchmarks: a cluster made by initdb in a
// temporary folder, listening only on a Unix socket in that folder, stopped and removed on
// destruction. As root it runs the server as the `postgres` system user, since PostgreSQL
// refuses to run as root. Qt-free.
class PostgresCluster {
public:
    struct Options {
        // false: no fsync and no synchronous commits, for fast tests whose data need not
        // survive a machine crash. true: PostgreSQL's durable defaults, for benchmarks.
        bool durable = false;
        int maxConnections = 300;
    };
    struct Database {
        std::string name;
        std::string url;  // a libpq connection URL to the database
    };

    // Makes and starts a cluster (about a second); the error says why it could not, with the
    // end of the server's log.
    static std::expected<std::unique_ptr<PostgresCluster>, std::string> start(Options options);
    static std::expected<std::unique_ptr<PostgresCluster>, std::string> start() { return start(Options{}); }
    // The one cluster of this process, started on first use and stopped at exit. When it
    // could not start, every call answers that error.
    static std::expected<PostgresCluster*, std::string> shared();

    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // A new empty database with a name of its own.
    std::expected<Database, std::string> newDatabase();
    // Drops a database (closing its connections); nothing when it is gone.
    void dropDatabase(const std::string& name);
    // The connection URL of a database of this cluster.
    std::string url(const std::string& database) const;
    // The temporary folder that holds the cluster's data, log and socket.
    const std::string& folder() const { return folder_; }

    // Stops the server, keeping its data; `resume` starts it again on the same socket. For
    // tests of what clients do while the database is down or after it restarted.
    std::expected<void, std::string> stop();
    std::expected<void, std::string> resume();

private:
    PostgresCluster() = default;
    static void removeAbandoned(const std::string& bin);
    std::expected<void, std::string> run(const std::string& program, const std::vector<std::string>& arguments);
    std::expected<void, std::string> execute(const std::string& database, const std::string& sql);
    std::string logTail() const;

    std::string bin_;     // the PostgreSQL binaries
    std::string folder_;  // the temporary folder: data, log and socket
    bool running_ = false;
    std::atomic<int> counter_ = 0;
};

}  // namespace inkslate::test
