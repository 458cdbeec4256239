#pragma once

#include <string>

namespace inkslate::server {

// Why one attempt at a transaction failed, which decides whether it is tried again.
struct SqlError {
    enum class Kind {
        conflict,      // serialization failure, deadlock or a busy database: try again
        disconnected,  // the connection or the database went away: try once on a new connection
        refused,       // the transaction's own check refused the request (bytes not uploaded)
        failed,        // anything else
    };
    Kind kind = Kind::failed;
    std::string message;
};

}  // namespace inkslate::server
