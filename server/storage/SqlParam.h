#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace inkslate::server {

// Raw bytes bound as a BLOB (SQLite) or bytea (PostgreSQL), as opposed to text.
struct SqlBytes {
    std::string_view bytes;
};

// A value bound to a statement's placeholder. Views must outlive the call that binds them.
using SqlParam = std::variant<std::nullptr_t, std::int64_t, bool, std::string_view, SqlBytes>;

}  // namespace inkslate::server
