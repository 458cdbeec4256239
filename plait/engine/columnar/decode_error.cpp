/*
 * Picks the text of a decoding error by its kind; a RawError that wraps a DecodeError passes on
 * that error's text unchanged.
 */
#include "plait/engine/columnar/decode_error.h"

namespace plait::encoding {

std::string DecodeError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return io_;
    case Kind::FromInt:
      return "invalid integer";
    case Kind::BadLeb:
      return "bad leb128";
    case Kind::BadLeb128:
      return std::string(leb128::to_string(leb_));
    case Kind::OverlargeAllocation:
      return "attempted to allocate " + std::to_string(attempted_) +
             " which is larger than the maximum of " + std::to_string(maximum_);
    case Kind::BadString:
      return "invalid string encoding";
  }
  // The switch has no default, so a kind added without a case would end here with an empty text.
  return {};
}

std::string RawError::to_string() const {
  switch (kind_) {
    case Kind::Decode:
      return decode_.to_string();
    case Kind::BufferSizeDidNotChange:
      return "buffer size did not change";
    case Kind::TryingToReadPastEnd:
      return "trying to read past end";
  }
  return {};
}

}  // namespace plait::encoding
