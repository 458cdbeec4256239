#pragma once
// LoadError: bytes did not load as a document; `inner` carries the engine's text.

#include <string>

#include "plait/bridge/load_error.h"

namespace inkslate::plait {

struct LoadError {
  bridge::LoadError inner;

  // "Error loading a document: " and the engine's text.
  std::string errorDescription() const { return "Error loading a document: " + inner.message; }

  friend bool operator==(const LoadError&, const LoadError&) = default;
};

}  // namespace inkslate::plait
