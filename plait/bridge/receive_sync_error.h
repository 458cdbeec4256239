#pragma once
// ReceiveSyncError: why a sync message was not taken in: its bytes are no message, or the
// engine refused what it says (the engine's text, unchanged).

#include <string>

#include "plait/engine/error.h"

namespace inkslate::plait::bridge {

struct ReceiveSyncError {
  enum class Kind { Internal, InvalidMessage };

  Kind kind = Kind::Internal;
  std::string message;

  static ReceiveSyncError internal(const ::plait::PlaitError& e) { return {Kind::Internal, e.message()}; }
  static ReceiveSyncError invalidMessage() { return {Kind::InvalidMessage, "Invalid message"}; }

  friend bool operator==(const ReceiveSyncError&, const ReceiveSyncError&) = default;
};

}  // namespace inkslate::plait::bridge
