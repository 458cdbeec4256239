#pragma once

#include "bench/server/Latencies.h"
#include "server/storage/SqlDatabase.h"

namespace inkslate::bench {

struct LimitResult {
    double commitsPerSecond = 0;
    double pullsPerSecond = 0;
    Latencies commits;
    Latencies pulls;
};

// What the database alone can do: the rows a push leaves (its bytes, the account's next
// number, the chunk) written straight in, one transaction a commit, each followed by a read of
// the account's page as a pull makes, from `threads` threads over `accounts` accounts for
// `seconds`. The database must have the service's schema.
LimitResult measureDirectWrites(server::SqlDatabase& database, int threads, int accounts, double seconds);

}  // namespace inkslate::bench
