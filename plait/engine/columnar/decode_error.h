/*
 * Decoding failures are plain values: a kind, plus the details that kind needs, made by named
 * factories. A DecodeError wraps into a RawError, whose text then comes from the wrapped error.
 * Details a kind does not use keep fixed defaults, so equality, which compares every field,
 * depends only on what matters.
 */
#pragma once
// Errors of the column decoders of change chunks, document change columns and stored column
// ranges, with the texts users see.

#include <cstdint>
#include <string>

#include "plait/engine/storage/leb128.h"

namespace plait::encoding {

class DecodeError {
 public:
  enum class Kind { Io, FromInt, BadLeb, BadLeb128, OverlargeAllocation, BadString };

  static DecodeError io(std::string text) { return DecodeError(Kind::Io, std::move(text)); }
  static DecodeError from_int() { return DecodeError(Kind::FromInt); }
  static DecodeError bad_leb() { return DecodeError(Kind::BadLeb); }
  static DecodeError bad_leb128(leb128::Error e) {
    DecodeError d(Kind::BadLeb128);
    d.leb_ = e;
    return d;
  }
  static DecodeError overlarge_allocation(std::uint64_t attempted, std::uint64_t maximum) {
    DecodeError d(Kind::OverlargeAllocation);
    d.attempted_ = attempted;
    d.maximum_ = maximum;
    return d;
  }
  static DecodeError bad_string() { return DecodeError(Kind::BadString); }

  Kind kind() const { return kind_; }
  std::string to_string() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  explicit DecodeError(Kind k, std::string io = {}) : kind_(k), io_(std::move(io)) {}
  Kind kind_;
  std::string io_;
  // Read only for BadLeb128; for the other kinds this is a filler.
  leb128::Error leb_ = leb128::Error::Leb128TooLarge;
  std::uint64_t attempted_ = 0;
  std::uint64_t maximum_ = 0;
};

// The error of a raw column reader and of every column decoder.
class RawError {
 public:
  enum class Kind { Decode, BufferSizeDidNotChange, TryingToReadPastEnd };

  // Not explicit, so a function that answers a RawError can return a DecodeError directly.
  RawError(DecodeError e) : kind_(Kind::Decode), decode_(std::move(e)) {}
  static RawError buffer_size_did_not_change() { return RawError(Kind::BufferSizeDidNotChange); }
  static RawError trying_to_read_past_end() { return RawError(Kind::TryingToReadPastEnd); }

  Kind kind() const { return kind_; }
  // Tells something only when kind() is Decode; otherwise it is the filler set by the private
  // constructor.
  const DecodeError& decode() const { return decode_; }
  std::string to_string() const;
  friend bool operator==(const RawError&, const RawError&) = default;

 private:
  // DecodeError has no default constructor, so the kinds without an inner error hold this one, the
  // same each time, to compare equal.
  explicit RawError(Kind k) : kind_(k), decode_(DecodeError::from_int()) {}
  Kind kind_;
  DecodeError decode_;
};

}  // namespace plait::encoding
