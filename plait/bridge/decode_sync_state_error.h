#pragma once
// DecodeSyncStateError: why bytes are no saved sync state, in the engine decoder's words.

#include <string>

namespace inkslate::plait::bridge {

struct DecodeSyncStateError {
  enum class Kind { Internal };

  Kind kind = Kind::Internal;
  std::string message;  // the decoder's text, unchanged

  friend bool operator==(const DecodeSyncStateError&, const DecodeSyncStateError&) = default;
};

}  // namespace inkslate::plait::bridge
