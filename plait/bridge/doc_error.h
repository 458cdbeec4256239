#pragma once
// DocError: how a bridge operation on a document fails: the object is of the wrong kind, or the
// engine (or a check standing in for it) refused, with its text after "Internal error: ".

#include <string>

#include "plait/engine/error.h"

namespace inkslate::plait::bridge {

struct DocError {
  enum class Kind { WrongObjectType, Internal };

  Kind kind = Kind::Internal;
  std::string message;

  static DocError wrongObjectType() { return {Kind::WrongObjectType, "WrongObjectType"}; }
  static DocError internal(const ::plait::PlaitError& e) { return internal(e.message()); }
  static DocError internal(const std::string& engineText) {
    return {Kind::Internal, "Internal error: " + engineText};
  }

  friend bool operator==(const DocError&, const DocError&) = default;
};

}  // namespace inkslate::plait::bridge
