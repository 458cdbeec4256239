/*
 * Holds the reason some bytes did not load as one change: a kind, a message and a debug text. The
 * constructor is private, so new errors come from the static factories, which keep the three in
 * step.
 */
#pragma once
// Why bytes are not one change.

#include <string>

namespace plait::change {

class LoadError {
 public:
  enum class Kind { Parse, LeftoverData, WrongChunkType };
  // The parser's error message.
  static LoadError parse(const std::string& inner) {
    return {Kind::Parse, "unable to parse change: " + inner, "Parse(" + inner + ")"};
  }
  static LoadError leftover_data() { return {Kind::LeftoverData, "leftover data after parsing", "LeftoverData"}; }
  static LoadError wrong_chunk_type() { return {Kind::WrongChunkType, "wrong chunk type", "WrongChunkType"}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& debug() const { return debug_; }
  // Leaving out debug_ loses nothing: an equal kind and message imply the same debug text.
  friend bool operator==(const LoadError& a, const LoadError& b) { return a.kind_ == b.kind_ && a.message_ == b.message_; }

 private:
  LoadError(Kind k, std::string m, std::string d) : kind_(k), message_(std::move(m)), debug_(std::move(d)) {}
  Kind kind_;
  std::string message_;
  std::string debug_;
};

}  // namespace plait::change
