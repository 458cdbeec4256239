#include "server/storage/PostgresDatabase.h"

#include "server/storage/DatabaseURL.h"

#include <libpq-fe.h>

#include <endian.h>

#include <cstring>
#include <optional>
#include <unordered_map>
#include <vector>

namespace inkslate::server {

namespace {

// Type ids of PostgreSQL's built-in types (pg_type.oid), fixed across versions.
constexpr Oid boolOid = 16;
constexpr Oid byteaOid = 17;
constexpr Oid int8Oid = 20;
constexpr Oid int2Oid = 21;
constexpr Oid int4Oid = 23;
constexpr Oid textOid = 25;

std::string trimmed(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return "PostgreSQL: " + text;
}

SqlError postgresError(PGconn* connection, const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = trimmed(result ? PQresultErrorMessage(result) : PQerrorMessage(connection));
    // A failure with no SQLSTATE happened on this side of the connection: it broke.
    if (PQstatus(connection) != CONNECTION_OK || !state) return {SqlError::Kind::disconnected, message};
    const std::string code = state;
    // Connection exceptions, and the server shutting down or starting up.
    if (code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03")
        return {SqlError::Kind::disconnected, message};
    if (code == "40001" || code == "40P01") return {SqlError::Kind::conflict, message};
    return {SqlError::Kind::failed, message};
}

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

bool succeeded(const PGresult* result) {
    if (!result) return false;
    ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

SqlRows::Cell cellOf(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column)) return std::monostate{};
    const char* value = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    auto bigEndian = [&](auto word) {
        std::memcpy(&word, value, sizeof word);
        return word;
    };
    switch (PQftype(result, column)) {
    case boolOid:
        return std::int64_t{length > 0 && value[0] != 0};
    case int8Oid:
        if (length == 8) return static_cast<std::int64_t>(be64toh(bigEndian(std::uint64_t{})));
        break;
    case int4Oid:
        if (length == 4) return std::int64_t{static_cast<std::int32_t>(be32toh(bigEndian(std::uint32_t{})))};
        break;
    case int2Oid:
        if (length == 2) return std::int64_t{static_cast<std::int16_t>(be16toh(bigEndian(std::uint16_t{})))};
        break;
    default:
        break;
    }
    return std::string(value, length);
}

}  // namespace

class PostgresDatabase::Connection final : public SqlConnection {
public:
    explicit Connection(PGconn* connection) : connection_(connection) {}
    ~Connection() override { PQfinish(connection_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SqlDialect dialect() const override { return SqlDialect::postgres; }

    // Every value travels in binary with its type named, so nothing is parsed from text.
    std::expected<SqlRows, SqlError> run(std::string_view sql, std::initializer_list<SqlParam> params = {}) override {
        if (ended_) return std::unexpected(afterTheEnd());
        if (!pendingBegin_.empty()) {
            auto answers = runAll({SqlStatement{sql, std::vector<SqlParam>(params)}});
            if (!answers) return std::unexpected(answers.error());
            return std::move(answers->front());
        }
        const Bound bound(params.begin(), params.size());
        auto name = prepared(sql, bound);
        if (!name) return std::unexpected(name.error());
        Result result(PQexecPrepared(connection_, name->c_str(), bound.count(), bound.values.data(),
                                     bound.lengths.data(), bound.formats.data(), 1));
        if (!succeeded(result.get())) return std::unexpected(postgresError(connection_, result.get()));
        return rowsOf(result.get());
    }

    // In libpq's pipeline mode: every statement (and a pending BEGIN) goes out at once, and the
    // server runs them in order, each seeing what the ones before it wrote.
    std::expected<std::vector<SqlRows>, SqlError> runAll(const std::vector<SqlStatement>& statements) override {
        return send(statements, false);
    }

    // The COMMIT of a transaction this connection opened goes in the same pipeline: a statement
    // that fails makes the server skip it, and the transaction is rolled back as before.
    std::expected<std::vector<SqlRows>, SqlError> runLast(const std::vector<SqlStatement>& statements) override {
        return send(statements, commitWithLast_);
    }

    // The transaction's BEGIN goes out with its first statement rather than on a round trip
    // of its own, and its COMMIT with the statements a body runs last.
    void beginWithNextStatement(std::string begin) {
        pendingBegin_ = std::move(begin);
        commitWithLast_ = !pendingBegin_.empty();
        ended_ = false;
    }
    // Whether no statement ran since, so no transaction was opened.
    bool beginPending() const { return !pendingBegin_.empty(); }
    // Whether the transaction was committed with the body's last statements.
    bool ended() const { return ended_; }

private:
    static SqlError afterTheEnd() {
        return SqlError{SqlError::Kind::failed, "A statement ran after its transaction's last."};
    }

    std::expected<std::vector<SqlRows>, SqlError> send(const std::vector<SqlStatement>& statements, bool commits) {
        if (ended_) return std::unexpected(afterTheEnd());
        std::vector<std::string> names;
        std::vector<Bound> bounds;
        bounds.reserve(statements.size());
        for (const SqlStatement& statement : statements) {
            bounds.emplace_back(statement.params.data(), statement.params.size());
            auto name = prepared(statement.sql, bounds.back());
            if (!name) return std::unexpected(name.error());
            names.push_back(std::move(*name));
        }
        if (PQenterPipelineMode(connection_) != 1) return std::unexpected(postgresError(connection_, nullptr));
        const bool begins = !pendingBegin_.empty();
        bool sent = !begins || PQsendQueryParams(connection_, pendingBegin_.c_str(), 0, nullptr, nullptr, nullptr,
                                                 nullptr, 1) == 1;
        pendingBegin_.clear();
        for (std::size_t i = 0; sent && i < statements.size(); ++i) {
            const Bound& bound = bounds[i];
            sent = PQsendQueryPrepared(connection_, names[i].c_str(), bound.count(), bound.values.data(),
                                       bound.lengths.data(), bound.formats.data(), 1) == 1;
        }
        if (commits) sent = sent && PQsendQueryParams(connection_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 1) == 1;
        sent = sent && PQpipelineSync(connection_) == 1;
        // Every answer is read up to the pipeline's end, even after a failure, so that the
        // connection can leave pipeline mode and serve again.
        std::optional<SqlError> failure;
        if (!sent) failure = postgresError(connection_, nullptr);
        std::vector<SqlRows> answers;
        answers.reserve(statements.size());
        const std::size_t expected = statements.size() + (begins ? 1 : 0) + (commits ? 1 : 0);
        for (std::size_t command = 0; sent && command < expected; ++command) {
            Result result(PQgetResult(connection_));
            if (!result) {
                failure = postgresError(connection_, nullptr);
                break;
            }
            // Each command's answer ends with a null result.
            while (Result(PQgetResult(connection_))) {}
            if (failure) continue;
            if (!succeeded(result.get())) {
                failure = postgresError(connection_, result.get());
            } else if ((!begins || command > 0) && answers.size() < statements.size()) {
                answers.push_back(rowsOf(result.get()));
            }
        }
        if (sent && usable()) {
            for (;;) {
                Result result(PQgetResult(connection_));
                if (!result || PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) break;
            }
        }
        if (PQexitPipelineMode(connection_) != 1 && !failure) failure = postgresError(connection_, nullptr);
        if (failure) return std::unexpected(std::move(*failure));
        ended_ = commits;
        return answers;
    }

public:

    std::expected<void, SqlError> execute(const char* sql) {
        Result result(PQexec(connection_, sql));
        if (!succeeded(result.get())) return std::unexpected(postgresError(connection_, result.get()));
        return {};
    }

    bool usable() const { return PQstatus(connection_) == CONNECTION_OK; }
    // Notices ("already exists, skipping") are not errors and would only clutter the log.
    void silenceNotices() {
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
    }
    std::string errorMessage() const { return trimmed(PQerrorMessage(connection_)); }
    bool inTransaction() const { return PQtransactionStatus(connection_) != PQTRANS_IDLE; }

private:
    // A statement's values as libpq takes them; `values` point into `words`, `flags` and the
    // views, so it is never copied (a move keeps the buffers they point into).
    struct Bound {
        std::vector<Oid> types;
        std::vector<const char*> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        std::vector<std::uint64_t> words;
        std::vector<char> flags;

        Bound(const SqlParam* params, std::size_t count)
            : formats(count, 1), words(count), flags(count) {
            types.reserve(count);
            values.reserve(count);
            lengths.reserve(count);
            for (std::size_t index = 0; index < count; ++index) {
                const SqlParam& param = params[index];
                if (std::holds_alternative<std::nullptr_t>(param)) {
                    types.push_back(0);
                    values.push_back(nullptr);
                    lengths.push_back(0);
                } else if (auto* integer = std::get_if<std::int64_t>(&param)) {
                    words[index] = htobe64(static_cast<std::uint64_t>(*integer));
                    types.push_back(int8Oid);
                    values.push_back(reinterpret_cast<const char*>(&words[index]));
                    lengths.push_back(8);
                } else if (auto* boolean = std::get_if<bool>(&param)) {
                    flags[index] = *boolean ? 1 : 0;
                    types.push_back(boolOid);
                    values.push_back(&flags[index]);
                    lengths.push_back(1);
                } else if (auto* text = std::get_if<std::string_view>(&param)) {
                    types.push_back(textOid);
                    values.push_back(text->empty() ? "" : text->data());
                    lengths.push_back(static_cast<int>(text->size()));
                } else {
                    std::string_view bytes = std::get<SqlBytes>(param).bytes;
                    types.push_back(byteaOid);
                    values.push_back(bytes.empty() ? "" : bytes.data());
                    lengths.push_back(static_cast<int>(bytes.size()));
                }
            }
        }
        Bound(const Bound&) = delete;
        Bound& operator=(const Bound&) = delete;
        Bound(Bound&&) = default;
        int count() const { return static_cast<int>(types.size()); }
    };

    // The name of the statement prepared on this connection for this text and these value
    // types, prepared now on first use.
    std::expected<std::string, SqlError> prepared(std::string_view sql, const Bound& bound) {
        std::string key(sql);
        key.push_back('\0');
        key.append(reinterpret_cast<const char*>(bound.types.data()), bound.types.size() * sizeof(Oid));
        auto found = prepared_.find(key);
        if (found == prepared_.end()) {
            std::string name = "s" + std::to_string(prepared_.size());
            Result made(PQprepare(connection_, name.c_str(), std::string(sql).c_str(), bound.count(),
                                  bound.types.data()));
            if (!succeeded(made.get())) return std::unexpected(postgresError(connection_, made.get()));
            found = prepared_.emplace(std::move(key), std::move(name)).first;
        }
        return found->second;
    }

    static SqlRows rowsOf(const PGresult* result) {
        SqlRows rows;
        const int rowCount = PQntuples(result);
        const int columns = PQnfields(result);
        rows.rows.resize(rowCount);
        for (int row = 0; row < rowCount; ++row) {
            rows.rows[row].reserve(columns);
            for (int column = 0; column < columns; ++column) rows.rows[row].push_back(cellOf(result, row, column));
        }
        const char* changed = PQcmdTuples(const_cast<PGresult*>(result));
        if (changed && *changed) rows.changed = std::strtoll(changed, nullptr, 10);
        return rows;
    }

    PGconn* connection_;
    std::unordered_map<std::string, std::string> prepared_;  // statement and value types to name
    std::string pendingBegin_;
    bool commitWithLast_ = false;
    bool ended_ = false;
};

PostgresDatabase::PostgresDatabase(std::string url, int maxConnections)
    : url_(std::move(url)), maxConnections_(maxConnections < 1 ? 1 : maxConnections) {}

PostgresDatabase::~PostgresDatabase() = default;

std::expected<std::unique_ptr<PostgresDatabase>, StoreError> PostgresDatabase::open(const std::string& url,
                                                                                    int maxConnections) {
    std::unique_ptr<PostgresDatabase> database(new PostgresDatabase(url, maxConnections));
    // The whole pool is opened now: a connection takes milliseconds to set up, and computers that
    // reconnect together after a start would otherwise queue behind those set-ups.
    std::vector<std::unique_ptr<Connection>> opened;
    while (static_cast<int>(opened.size()) < database->maxConnections_) {
        auto connection = database->acquire();
        if (!connection) {
            if (!opened.empty()) break;
            return std::unexpected(StoreError{StoreError::Kind::unavailable,
                                              "Cannot connect to the database: " + connection.error().message});
        }
        opened.push_back(std::move(*connection));
    }
    for (auto& connection : opened) database->release(std::move(connection), false);
    return database;
}

std::expected<std::unique_ptr<PostgresDatabase::Connection>, SqlError> PostgresDatabase::acquire() {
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
    // Values given in the URL take precedence over these defaults.
    const char* keywords[] = {"connect_timeout", "application_name", "client_encoding", "dbname", nullptr};
    const char* values[] = {"10", "inkslate-sync-server", "UTF8", url_.c_str(), nullptr};
    auto connection = std::make_unique<Connection>(PQconnectdbParams(keywords, values, 1));
    connection->silenceNotices();
    if (!connection->usable()) {
        // libpq's message names the host and user at most, never the password.
        SqlError error{SqlError::Kind::disconnected, withoutPassword(connection->errorMessage(), url_)};
        release(std::move(connection), true);
        return std::unexpected(std::move(error));
    }
    return connection;
}

void PostgresDatabase::release(std::unique_ptr<Connection> connection, bool broken) {
    std::vector<std::unique_ptr<Connection>> dropped;
    {
        std::lock_guard lock(poolMutex_);
        if (connection && !broken) {
            idle_.push_back(std::move(connection));
            poolChanged_.notify_one();  // one place freed: waking every waiter would only make them queue
        } else {
            --opened_;
            if (broken) {
                // The others were most likely cut by the same restart; new ones replace them.
                opened_ -= static_cast<int>(idle_.size());
                dropped = std::move(idle_);
                idle_.clear();
            }
            poolChanged_.notify_all();
        }
    }
    // `dropped` and a broken `connection` close here, outside the lock.
}

std::expected<void, SqlError> PostgresDatabase::attempt(Access access, const Body& body) {
    auto connection = acquire();
    if (!connection) return std::unexpected(connection.error());
    Connection& db = **connection;

    const bool explicitTransaction = access == Access::read || access == Access::write;
    std::expected<void, SqlError> result;
    if (explicitTransaction)
        db.beginWithNextStatement(access == Access::write ? "BEGIN"
                                                          : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    result = body(db);
    // A body that ran no statement opened no transaction; one may have ended it already.
    const bool opened = explicitTransaction && !db.beginPending() && !db.ended();
    db.beginWithNextStatement({});
    if (result && opened) result = db.execute("COMMIT");
    if (!result && db.usable() && db.inTransaction()) (void)db.execute("ROLLBACK");
    const bool broken = !db.usable() || (!result && result.error().kind == SqlError::Kind::disconnected);
    release(std::move(*connection), broken);
    return result;
}

}  // namespace inkslate::server
