#pragma once
// LogVerbosity: how much diagnostic detail a document and the value encoder report. Cases order
// by their raw values.

#include <optional>

namespace inkslate::plait {

enum class LogVerbosity : int { errorOnly = 3, debug = 6, tracing = 8 };

// Absent for any raw value but 3, 6 and 8.
constexpr std::optional<LogVerbosity> logVerbosityFromRawValue(int raw) {
  switch (raw) {
    case 3:
      return LogVerbosity::errorOnly;
    case 6:
      return LogVerbosity::debug;
    case 8:
      return LogVerbosity::tracing;
    default:
      return std::nullopt;
  }
}

constexpr int rawValue(LogVerbosity v) { return static_cast<int>(v); }
constexpr bool canDebug(LogVerbosity v) { return v >= LogVerbosity::debug; }
// The same answer as canDebug: debug-level reporting already includes the traces.
constexpr bool canTrace(LogVerbosity v) { return v >= LogVerbosity::debug; }

}  // namespace inkslate::plait
