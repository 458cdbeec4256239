#pragma once
// DecodeSyncStateError: bytes are no saved sync state; `inner` carries the decoder's text.

#include <string>

#include "plait/bridge/decode_sync_state_error.h"

namespace inkslate::plait {

struct DecodeSyncStateError {
  bridge::DecodeSyncStateError inner;

  // "Error decoding sync state: " and the decoder's text.
  std::string errorDescription() const { return "Error decoding sync state: " + inner.message; }

  friend bool operator==(const DecodeSyncStateError&, const DecodeSyncStateError&) = default;
};

}  // namespace inkslate::plait
