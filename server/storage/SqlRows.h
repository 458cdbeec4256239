#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace inkslate::server {

// The rows a statement answered, each cell an integer (Booleans as 0 or 1), bytes or null,
// and the count of rows it changed.
class SqlRows {
public:
    using Cell = std::variant<std::monostate, std::int64_t, std::string>;

    std::size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    bool isNull(std::size_t row, std::size_t column) const {
        return std::holds_alternative<std::monostate>(rows[row][column]);
    }
    // 0 for a null cell.
    std::int64_t integer(std::size_t row, std::size_t column) const {
        const Cell& cell = rows[row][column];
        return std::holds_alternative<std::int64_t>(cell) ? std::get<std::int64_t>(cell) : 0;
    }
    bool boolean(std::size_t row, std::size_t column) const { return integer(row, column) != 0; }
    // Empty for a null cell.
    const std::string& text(std::size_t row, std::size_t column) const {
        static const std::string empty;
        const Cell& cell = rows[row][column];
        return std::holds_alternative<std::string>(cell) ? std::get<std::string>(cell) : empty;
    }

    std::int64_t changed = 0;
    std::vector<std::vector<Cell>> rows;
};

}  // namespace inkslate::server
