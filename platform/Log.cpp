/*
 * Passes each log message to a single process-wide sink, which at first prints to standard error.
 * The current sink can be swapped at any time: setSink and write take the same mutex to reach it,
 * while a capturing sink guards its own records with another.
 */
#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>

namespace inkslate {

namespace {

class StandardErrorSink : public LogSink {
public:
    void write(const LogRecord& record) override {
        // Debug lines are for developers: a user's terminal shows them only when asked to.
        static const bool debugLines = std::getenv("INKSLATE_DEBUG") != nullptr;
        if (record.level == LogLevel::Debug && !debugLines) return;
        // Indexed by the level's number, so the order must match LogLevel: Notice is 2 and prints
        // "notice".
        static const char* const names[] = {"debug", "info", "notice", "error", "fault"};
        std::fprintf(stderr, "[%s:%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(),
                     names[static_cast<int>(record.level)], record.message.c_str());
    }
};

std::mutex sinkMutex;
// Callers hold sinkMutex while they use the returned reference.
std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = std::make_shared<StandardErrorSink>();
    return sink;
}

}  // namespace

void CapturingLogSink::write(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::shared_ptr<LogSink> Log::setSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    auto previous = currentSink();
    currentSink() = sink ? std::move(sink) : std::make_shared<StandardErrorSink>();
    return previous;
}

void Log::write(LogLevel level, const std::string& message) const {
    std::shared_ptr<LogSink> sink;
    {
        // Copying the pointer keeps the sink alive if setSink replaces it meanwhile. The sink then
        // runs outside the lock, so it may itself log without deadlock.
        std::lock_guard lock(sinkMutex);
        sink = currentSink();
    }
    sink->write({subsystem_, category_, level, message});
}

}  // namespace inkslate
