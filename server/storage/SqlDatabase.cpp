/*
 * Runs a transaction body through `attempt` until it succeeds or its error may not be tried again,
 * then turns that SqlError into the StoreError callers see. Conflicts and lost connections are
 * counted apart, so neither uses up the other's retries.
 */
#include "server/storage/SqlDatabase.h"

#include <chrono>
#include <random>
#include <thread>

namespace inkslate::server {

namespace {

// Retries after the first attempt: the ninth conflict gives up.
constexpr int maxConflictRetries = 8;

// A short random pause, growing with the attempts, so that transactions that collided do not
// collide again in step.
void pauseAfterConflict(int attempt) {
    thread_local std::minstd_rand random{std::random_device{}()};
    // Attempt 1 waits 100 to 2000 microseconds, attempt 8 up to 16000. Attempts count from 1, as 0
    // would put the upper bound below the lower.
    std::uniform_int_distribution<int> micros(100, 2000 * attempt);
    std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
}

}  // namespace

std::expected<void, StoreError> SqlDatabase::transact(Access access, const Body& body) {
    int conflicts = 0;
    bool reconnected = false;
    for (;;) {
        auto result = attempt(access, body);
        if (result) return {};
        SqlError& error = result.error();
        switch (error.kind) {
        case SqlError::Kind::refused:
            return std::unexpected(StoreError{StoreError::Kind::bytesMissing, std::move(error.message)});
        case SqlError::Kind::conflict:
            if (++conflicts <= maxConflictRetries) {
                pauseAfterConflict(conflicts);
                continue;
            }
            return std::unexpected(StoreError{StoreError::Kind::unavailable,
                                              "The database stayed busy: " + error.message});
        case SqlError::Kind::disconnected:
            // Retried at once, without a pause; a second loss ends the call, even with conflicts
            // in between.
            if (!reconnected) {
                reconnected = true;
                continue;
            }
            return std::unexpected(StoreError{StoreError::Kind::unavailable,
                                              "The database is unavailable: " + error.message});
        case SqlError::Kind::failed:
            return std::unexpected(StoreError{StoreError::Kind::internal, std::move(error.message)});
        }
    }
}

}  // namespace inkslate::server
