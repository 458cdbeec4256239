#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace inkslate::server {

// One line per answered request: time, method, the route's pattern (never the path and query
// as sent, which carry signatures), status and milliseconds. Tokens never reach it.
class RequestLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    // Writes to standard error unless given a sink.
    explicit RequestLog(Sink sink = {});

    void record(std::string_view method, std::string_view route, int status, double milliseconds);

private:
    Sink sink_;
    std::mutex mutex_;
};

}  // namespace inkslate::server
