#pragma once

#include <string>

namespace inkslate::server {

// Why a store operation failed. `bytesMissing` is the client's fault (it answers 409); the
// others are the service's (503 while the database is unreachable, 500 otherwise).
struct StoreError {
    enum class Kind { bytesMissing, unavailable, internal };
    Kind kind = Kind::internal;
    std::string message;
};

}  // namespace inkslate::server
