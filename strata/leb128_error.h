#pragma once
// Errors of the engine's LEB128 readers of chunk headers and column metadata.

#include <string_view>

namespace strata {

enum class Leb128Error {
  Leb128TooLarge,
  Leb128Overlong,
  UnexpectedZero,
};

// The text users see inside the engine's parse errors.
constexpr std::string_view display(Leb128Error e) {
  switch (e) {
    case Leb128Error::Leb128TooLarge:
      return "leb128 was too large for the destination type";
    case Leb128Error::Leb128Overlong:
      return "leb128 was improperly encoded";
    case Leb128Error::UnexpectedZero:
      return "leb128 was zero when it was expected to be nonzero";
  }
  return {};
}

// The case name, for debugging output.
constexpr std::string_view debug(Leb128Error e) {
  switch (e) {
    case Leb128Error::Leb128TooLarge:
      return "Leb128TooLarge";
    case Leb128Error::Leb128Overlong:
      return "Leb128Overlong";
    case Leb128Error::UnexpectedZero:
      return "UnexpectedZero";
  }
  return {};
}

}  // namespace strata
