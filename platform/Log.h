#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace inkslate {

enum class LogLevel { Debug, Info, Notice, Error, Fault };

struct LogRecord {
    std::string subsystem;
    std::string category;
    LogLevel level;
    std::string message;
};

// Where log records go. The default sink writes to standard error.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord& record) = 0;
};

// A sink that keeps records in memory, for tests.
class CapturingLogSink : public LogSink {
public:
    void write(const LogRecord& record) override;
    std::vector<LogRecord> records() const;

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// A log of one subsystem and category. Messages are formatted by the caller; never pass
// tokens or other secrets.
class Log {
public:
    Log(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void debug(const std::string& message) const { write(LogLevel::Debug, message); }
    void info(const std::string& message) const { write(LogLevel::Info, message); }
    void notice(const std::string& message) const { write(LogLevel::Notice, message); }
    void error(const std::string& message) const { write(LogLevel::Error, message); }
    void fault(const std::string& message) const { write(LogLevel::Fault, message); }

    // Replaces the process-wide sink (null restores standard error); answers the previous one.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);

private:
    void write(LogLevel level, const std::string& message) const;
    std::string subsystem_;
    std::string category_;
};

}  // namespace inkslate
