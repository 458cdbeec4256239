#pragma once
// The document interface's log: records of the subsystem "Plait" with a category ("Document",
// "PlaitEncoder") and a level, handed to one process-wide sink. The application installs a sink
// that forwards to its own log; without one, records go to standard error. Never pass secrets.

#include <functional>
#include <string>
#include <string_view>

namespace inkslate::plait {

enum class LogLevel { debug, info, error, fault };

struct LogRecord {
  std::string subsystem;  // always "Plait"
  std::string category;
  LogLevel level;
  std::string message;
};

using LogSink = std::function<void(const LogRecord&)>;

// Replaces the sink (an empty one restores standard error) and answers the previous one. Any
// thread may log while the sink is replaced; a record goes to the old sink or the new one.
LogSink setLogSink(LogSink sink);

// Writes one record. The sink runs on the calling thread, with no lock of this log held.
void log(std::string_view category, LogLevel level, std::string message);

}  // namespace inkslate::plait
