/*
 * Hands log records to one process-wide sink, or to standard error when none is installed. The
 * mutex covers just the swap or copy of the sink pointer.
 */
#include "plait/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace inkslate::plait {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const LogSink>& installedSink() {
  static std::shared_ptr<const LogSink> sink;
  return sink;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::error:
      return "error";
    case LogLevel::fault:
      return "fault";
  }
  return "?";
}

}  // namespace

LogSink setLogSink(LogSink sink) {
  // An empty function is stored as null, so log has one case to test.
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard guard(sinkMutex());
  auto previous = std::exchange(installedSink(), std::move(next));
  return previous ? *previous : LogSink{};
}

void log(std::string_view category, LogLevel level, std::string message) {
  // The copied pointer keeps the sink alive through the call even if another thread replaces it,
  // and a sink may itself call log without deadlock.
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard guard(sinkMutex());
    sink = installedSink();
  }
  LogRecord record{"Plait", std::string(category), level, std::move(message)};
  if (sink) {
    (*sink)(record);
    return;
  }
  std::fprintf(stderr, "[%s:%s] %s: %s\n", record.subsystem.c_str(), record.category.c_str(),
               levelName(level), record.message.c_str());
}

}  // namespace inkslate::plait
