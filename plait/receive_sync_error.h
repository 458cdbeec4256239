#pragma once
// ReceiveSyncError: a sync message was not taken in: its bytes are no message, or the engine
// refused it; `inner` says which.

#include <string>

#include "plait/bridge/receive_sync_error.h"

namespace inkslate::plait {

struct ReceiveSyncError {
  bridge::ReceiveSyncError inner;

  // "Invalid message: " or "ReceiveSyncError: ", then the bridge's text.
  std::string errorDescription() const {
    return (inner.kind == bridge::ReceiveSyncError::Kind::InvalidMessage ? "Invalid message: "
                                                                          : "ReceiveSyncError: ") +
           inner.message;
  }

  friend bool operator==(const ReceiveSyncError&, const ReceiveSyncError&) = default;
};

}  // namespace inkslate::plait
