/*
 * Swaps a recording sink into the log for the length of a scope and lets a test search what was
 * logged.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/Log.h"

namespace inkslate::testing {

// Captures every log record while it lives, then restores the previous sink.
class LogCapture {
public:
    // sink_ is declared before previous_, so it exists by the time setSink installs it; the sink
    // handed back is kept for the destructor.
    LogCapture() : sink_(std::make_shared<CapturingLogSink>()), previous_(Log::setSink(sink_)) {}
    ~LogCapture() { Log::setSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whether an error-level record contains both texts.
    bool hasError(const std::string& text, const std::string& reason) const {
        for (const LogRecord& record : sink_->records()) {
            // Both texts must be in the same record; two errors with one each don't match.
            if (record.level == LogLevel::Error && record.message.find(text) != std::string::npos &&
                record.message.find(reason) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string all() const {
        std::string out;
        for (const LogRecord& record : sink_->records()) out += record.message + "\n";
        return out;
    }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

}  // namespace inkslate::testing
