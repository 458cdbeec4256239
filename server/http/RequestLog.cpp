/*
 * Formats each line in local variables and takes the mutex only to write it, so lines from
 * different threads do not mix.
 */
#include "server/http/RequestLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace inkslate::server {

RequestLog::RequestLog(Sink sink) : sink_(std::move(sink)) {}

void RequestLog::record(std::string_view method, std::string_view route, int status, double milliseconds) {
    // The method comes from the client: only capital letters reach the log.
    std::string cleanMethod;
    for (char c : method.substr(0, 16)) cleanMethod += (c >= 'A' && c <= 'Z') ? c : '?';
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char figures[64];
    std::snprintf(figures, sizeof figures, " %d %.1fms", status, milliseconds);
    std::string line = std::string(stamp) + " " + cleanMethod + " " + std::string(route) + figures;
    std::lock_guard lock(mutex_);
    if (sink_) {
        // The sink runs with the mutex held: its calls never overlap, and it must not call
        // `record` on this log.
        sink_(line);
    } else {
        line += '\n';
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace inkslate::server
