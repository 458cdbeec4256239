#pragma once

#include "server/storage/SqlError.h"
#include "server/storage/SqlParam.h"
#include "server/storage/SqlRows.h"
#include "server/storage/SqlStatement.h"

#include <expected>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace inkslate::server {

enum class SqlDialect { sqlite, postgres };

// One database connection, inside a transaction that its database opened. Statements are
// written with $1, $2, ... placeholders on both engines and values are only ever bound.
class SqlConnection {
public:
    virtual ~SqlConnection() = default;
    virtual SqlDialect dialect() const = 0;
    // Runs one statement with bound values; the connection keeps it prepared for next time.
    virtual std::expected<SqlRows, SqlError> run(std::string_view sql, std::initializer_list<SqlParam> params = {}) = 0;
    // Runs statements in order as `run` would, sent together where the engine allows (one round
    // trip on PostgreSQL): for statements that need no answer of one another. Stops at the first
    // that fails; answers the rows of each.
    virtual std::expected<std::vector<SqlRows>, SqlError> runAll(const std::vector<SqlStatement>& statements) = 0;
    // `runAll` for a body's last statements: a write or read transaction may commit with them,
    // on the same round trip. The body then runs nothing more and succeeds whatever they answer:
    // a failure of theirs is its failure, and nothing is committed.
    virtual std::expected<std::vector<SqlRows>, SqlError> runLast(const std::vector<SqlStatement>& statements) {
        return runAll(statements);
    }
};

}  // namespace inkslate::server
