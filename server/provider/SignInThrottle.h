#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace inkslate::server {

// Slows down guessing at the sign-in page, per account name and per client address: after a
// number of failures (5 for a name, 20 for an address, which people behind one router share),
// each further attempt waits 2, 4, 8 ... seconds after the last failure, up to 15 minutes.
// A day without failures forgets them; a success forgets the name's, not the address's. Names
// that no account has count alike, so the delay does not tell which exist. Kept in memory, at
// most `capacity` entries (the ones failing longest ago give way); each process counts for
// itself. Thread-safe.
class SignInThrottle {
public:
    explicit SignInThrottle(std::size_t capacity = 10000) : capacity_(capacity) {}

    // Seconds before the next attempt may be checked; 0 when it may be now.
    std::int64_t wait(const std::string& name, const std::string& address, std::int64_t now);
    void failed(const std::string& name, const std::string& address, std::int64_t now);
    void succeeded(const std::string& name);

private:
    struct Failures {
        int count = 0;
        std::int64_t last = 0;
    };

    std::int64_t waitFor(const std::string& key, int free, std::int64_t now) const;
    void count(const std::string& key, std::int64_t now);

    std::size_t capacity_;
    std::mutex mutex_;
    std::map<std::string, Failures> failures_;
};

}  // namespace inkslate::server
