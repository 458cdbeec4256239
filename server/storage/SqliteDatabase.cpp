#include "server/storage/SqliteDatabase.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <unordered_map>

namespace inkslate::server {

namespace {

constexpr int busyTimeoutMilliseconds = 5000;
constexpr std::size_t maxGroup = 64;  // writes committed together at most

SqlError sqliteError(sqlite3* db, int code) {
    const int primary = code & 0xff;
    SqlError::Kind kind = primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? SqlError::Kind::conflict
                                                                             : SqlError::Kind::failed;
    return SqlError{kind, std::string("SQLite: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code))};
}

// Both engines' statements are written with $1, $2, ...; SQLite spells numbered placeholders ?1, ?2.
std::string sqlitePlaceholders(std::string_view sql) {
    std::string converted(sql);
    for (std::size_t i = 0; i + 1 < converted.size(); ++i) {
        if (converted[i] == '$' && converted[i + 1] >= '0' && converted[i + 1] <= '9') converted[i] = '?';
    }
    return converted;
}

}  // namespace

class SqliteDatabase::Connection final : public SqlConnection {
public:
    explicit Connection(sqlite3* db) : db_(db) {}
    ~Connection() override {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close_v2(db_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SqlDialect dialect() const override { return SqlDialect::sqlite; }

    std::expected<SqlRows, SqlError> run(std::string_view sql, std::initializer_list<SqlParam> params = {}) override {
        return runWith(sql, params.begin(), params.size());
    }

    // One after another: SQLite runs in this process, so there is no round trip to spare.
    std::expected<std::vector<SqlRows>, SqlError> runAll(const std::vector<SqlStatement>& statements) override {
        std::vector<SqlRows> answers;
        answers.reserve(statements.size());
        for (const SqlStatement& statement : statements) {
            auto rows = runWith(statement.sql, statement.params.data(), statement.params.size());
            if (!rows) return std::unexpected(rows.error());
            answers.push_back(std::move(*rows));
        }
        return answers;
    }

    std::expected<SqlRows, SqlError> runWith(std::string_view sql, const SqlParam* params, std::size_t count) {
        auto found = statements_.find(std::string(sql));
        if (found == statements_.end()) {
            sqlite3_stmt* statement = nullptr;
            int code = sqlite3_prepare_v3(db_, sqlitePlaceholders(sql).c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                                          &statement, nullptr);
            if (code != SQLITE_OK) return std::unexpected(sqliteError(db_, code));
            found = statements_.emplace(std::string(sql), statement).first;
        }
        sqlite3_stmt* statement = found->second;
        struct Reset {
            sqlite3_stmt* statement;
            ~Reset() {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
            }
        } reset{statement};

        int index = 0;
        for (const SqlParam& param : std::span(params, count)) {
            ++index;
            int code = SQLITE_OK;
            if (std::holds_alternative<std::nullptr_t>(param)) {
                code = sqlite3_bind_null(statement, index);
            } else if (auto* integer = std::get_if<std::int64_t>(&param)) {
                code = sqlite3_bind_int64(statement, index, *integer);
            } else if (auto* boolean = std::get_if<bool>(&param)) {
                code = sqlite3_bind_int(statement, index, *boolean ? 1 : 0);
            } else if (auto* text = std::get_if<std::string_view>(&param)) {
                // An empty view may have no data pointer, which SQLite would bind as NULL.
                code = sqlite3_bind_text64(statement, index, text->empty() ? "" : text->data(), text->size(),
                                           SQLITE_STATIC, SQLITE_UTF8);
            } else {
                std::string_view bytes = std::get<SqlBytes>(param).bytes;
                code = sqlite3_bind_blob64(statement, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                           SQLITE_STATIC);
            }
            if (code != SQLITE_OK) return std::unexpected(sqliteError(db_, code));
        }

        SqlRows rows;
        for (;;) {
            int code = sqlite3_step(statement);
            if (code == SQLITE_DONE) break;
            if (code != SQLITE_ROW) return std::unexpected(sqliteError(db_, code));
            const int columns = sqlite3_column_count(statement);
            auto& row = rows.rows.emplace_back();
            row.reserve(columns);
            for (int column = 0; column < columns; ++column) {
                switch (sqlite3_column_type(statement, column)) {
                case SQLITE_NULL:
                    row.emplace_back(std::monostate{});
                    break;
                case SQLITE_INTEGER:
                case SQLITE_FLOAT:
                    row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
                    break;
                default: {
                    const void* data = sqlite3_column_blob(statement, column);
                    const int size = sqlite3_column_bytes(statement, column);
                    row.emplace_back(data ? std::string(static_cast<const char*>(data), size) : std::string());
                }
                }
            }
        }
        rows.changed = sqlite3_changes64(db_);
        return rows;
    }

    // Runs statements without values (transaction control, settings).
    std::expected<void, SqlError> execute(const char* sql) {
        int code = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) return std::unexpected(sqliteError(db_, code));
        return {};
    }

    bool inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

private:
    sqlite3* db_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

SqliteDatabase::SqliteDatabase(std::string path, int maxConnections)
    : path_(std::move(path)), maxConnections_(maxConnections < 1 ? 1 : maxConnections) {}

SqliteDatabase::~SqliteDatabase() = default;

std::expected<std::unique_ptr<SqliteDatabase>, StoreError> SqliteDatabase::open(const std::string& path,
                                                                                int maxConnections) {
    // Sessions and the service's secrets live in the file: only its owner may read it. SQLite
    // gives its log files the same permissions.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(
            StoreError{StoreError::Kind::internal, "Cannot open the database file " + path + "."});
    }
    ::close(fd);
    std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(path, maxConnections));
    auto connection = database->acquire();
    if (!connection) return std::unexpected(StoreError{StoreError::Kind::internal, connection.error().message});
    database->release(std::move(*connection));
    return database;
}

std::expected<std::unique_ptr<SqliteDatabase::Connection>, SqlError> SqliteDatabase::acquire() {
    {
        std::unique_lock lock(poolMutex_);
        poolChanged_.wait(lock, [this] { return !idle_.empty() || opened_ < maxConnections_; });
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
        ++opened_;
    }
    auto connection = connect();
    if (!connection) {
        std::lock_guard lock(poolMutex_);
        --opened_;
        poolChanged_.notify_one();
    }
    return connection;
}

std::expected<std::unique_ptr<SqliteDatabase::Connection>, SqlError> SqliteDatabase::connect() {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                               nullptr);
    if (code != SQLITE_OK) {
        SqlError error = sqliteError(db, code);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    auto connection = std::make_unique<Connection>(db);
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // WAL lets readers run beside the writer; FULL syncs the log at every commit, so a commit
    // that returned is on disk (NORMAL could lose the last ones at a power cut).
    auto journal = connection->run("PRAGMA journal_mode=WAL");
    if (!journal) return std::unexpected(journal.error());
    if (journal->empty() || journal->text(0, 0) != "wal")
        return std::unexpected(
            SqlError{SqlError::Kind::failed, "SQLite: the database cannot use write-ahead logging."});
    if (auto set = connection->execute("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !set)
        return std::unexpected(set.error());
    return connection;
}

void SqliteDatabase::release(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(poolMutex_);
    if (connection) {
        idle_.push_back(std::move(connection));
    } else {
        --opened_;
    }
    poolChanged_.notify_one();
}

struct SqliteDatabase::Write {
    const Body* body;
    bool unsynced;
    std::expected<void, SqlError> result;
    bool done = false;
    // Woken when its group is committed, or when it is first in line for the next group: each
    // writer alone, rather than every waiting writer at every group's end.
    std::condition_variable changed;
};

std::expected<void, SqlError> SqliteDatabase::attempt(Access access, const Body& body) {
    if (access != Access::read && access != Access::readEach) return write(access, body);
    auto connection = acquire();
    if (!connection) return std::unexpected(connection.error());
    Connection& db = **connection;
    std::expected<void, SqlError> result;
    if (access == Access::read) result = db.execute("BEGIN");
    if (result) result = body(db);
    if (result && access == Access::read) result = db.execute("COMMIT");
    if (!result && db.inTransaction()) (void)db.execute("ROLLBACK");
    release(std::move(*connection));
    return result;
}

// The first writer to find no group being committed commits every write waiting by then,
// its own included; the others wait for their result.
std::expected<void, SqlError> SqliteDatabase::write(Access access, const Body& body) {
    Write mine{&body, access == Access::writeEachUnsynced, {}, false, {}};
    std::unique_lock lock(writesMutex_);
    waitingWrites_.push_back(&mine);
    while (!mine.done) {
        if (writing_) {
            mine.changed.wait(lock);
            continue;
        }
        writing_ = true;
        // Bounded, so that the first of a long queue need not wait for all of it.
        const std::size_t size = std::min(waitingWrites_.size(), maxGroup);
        std::vector<Write*> group(waitingWrites_.begin(), waitingWrites_.begin() + size);
        waitingWrites_.erase(waitingWrites_.begin(), waitingWrites_.begin() + size);
        lock.unlock();
        commitGroup(group);
        lock.lock();
        // Under the lock: a writer returns, and its `changed` goes, only once it holds it.
        for (Write* write : group) {
            write->done = true;
            if (write != &mine) write->changed.notify_one();
        }
        writing_ = false;
        if (!waitingWrites_.empty()) waitingWrites_.front()->changed.notify_one();
    }
    return std::move(mine.result);
}

namespace {

std::expected<void, SqlError> statement(SqlConnection& db, std::string_view sql) {
    auto rows = db.run(sql);
    if (!rows) return std::unexpected(rows.error());
    return {};
}

}  // namespace

void SqliteDatabase::commitGroup(const std::vector<Write*>& group) {
    auto failAll = [&](const SqlError& error) {
        for (Write* write : group)
            if (write->result) write->result = std::unexpected(error);
    };
    if (!writer_) {
        auto connection = connect();
        if (!connection) return failAll(connection.error());
        writer_ = std::move(*connection);
    }
    Connection& db = *writer_;

    // Uploads alone need no sync; any commit among them syncs them all.
    const bool unsynced = std::all_of(group.begin(), group.end(), [](const Write* write) { return write->unsynced; });
    std::expected<void, SqlError> result;
    if (unsynced) result = db.execute("PRAGMA synchronous=NORMAL");
    if (result) result = db.execute("BEGIN IMMEDIATE");
    for (Write* write : group) {
        if (!result) break;
        // A write that fails takes back its own statements only. Prepared once, as statements are.
        result = statement(db, "SAVEPOINT one_write");
        if (!result) break;
        write->result = (*write->body)(db);
        if (!write->result) result = statement(db, "ROLLBACK TO one_write");
        if (result) result = statement(db, "RELEASE one_write");
    }
    if (result) result = db.execute("COMMIT");
    if (!result) {
        if (db.inTransaction()) (void)db.execute("ROLLBACK");
        failAll(result.error());
    }
    // A connection that might not sync its commits must not serve another group; nor one left
    // inside a transaction.
    if ((unsynced && !db.execute("PRAGMA synchronous=FULL")) || db.inTransaction()) writer_.reset();
}

}  // namespace inkslate::server
