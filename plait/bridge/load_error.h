#pragma once
// LoadError: why bytes did not load as a document, in the engine's own words.

#include <string>

#include "plait/engine/error.h"

namespace inkslate::plait::bridge {

struct LoadError {
  enum class Kind { Internal };

  Kind kind = Kind::Internal;
  std::string message;  // the engine's text, unchanged

  static LoadError internal(const ::plait::PlaitError& e) { return {Kind::Internal, e.message()}; }

  friend bool operator==(const LoadError&, const LoadError&) = default;
};

}  // namespace inkslate::plait::bridge
