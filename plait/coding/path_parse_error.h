#pragma once
// PathParseError: a dotted path text that does not read as coding keys, carrying the first piece
// that failed.

#include <string>

namespace inkslate::plait {

struct PathParseError {
  enum class Case {
    InvalidPathElement,  // neither a name (first character an ASCII letter) nor in brackets
    EmptyListIndex,      // brackets that do not hold an unsigned decimal number
  };

  Case kind = Case::InvalidPathElement;
  std::string component;

  // The offending piece itself, nothing added.
  const std::string& errorDescription() const { return component; }

  friend bool operator==(const PathParseError&, const PathParseError&) = default;
};

}  // namespace inkslate::plait
