#pragma once
// Hexadecimal text of actor ids and change hashes: two digits per byte, high digit first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "strata/expected.h"

namespace plait {

// Why a text is not hexadecimal, with the decoder's own messages.
struct HexDecodeError {
  enum class Kind { OddLength, InvalidCharacter, InvalidStringLength };
  Kind kind = Kind::OddLength;
  char character = 0;       // InvalidCharacter: the offending character
  std::size_t position = 0;  // InvalidCharacter: its zero-based index in the text

  // "Odd number of digits", "Invalid character 'g' at position 0", "Invalid string length".
  std::string message() const;
  friend bool operator==(const HexDecodeError&, const HexDecodeError&) = default;
};

// Digits 0-9, a-f and A-F. An odd length fails before any pair is read.
strata::expected<std::vector<std::uint8_t>, HexDecodeError> decode_hex(std::string_view text);

// Lower-case, two digits per byte.
std::string encode_hex(const std::uint8_t* bytes, std::size_t len);

}  // namespace plait
