#pragma once
// DocError: a document operation failed; `inner` is the bridge's error (wrong kind of object,
// or the engine's refusal in its own words).

#include <string>

#include "plait/bridge/doc_error.h"

namespace inkslate::plait {

struct DocError {
  bridge::DocError inner;

  // The bridge error's case and message: DocError.WrongObjectType(message: "WrongObjectType").
  std::string errorDescription() const;

  friend bool operator==(const DocError&, const DocError&) = default;
};

}  // namespace inkslate::plait
