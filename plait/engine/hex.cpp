/*
 * Converts between bytes and hexadecimal text; decoding stops at the first bad character and
 * returns no partial bytes.
 */
#include "plait/engine/hex.h"

namespace plait {

std::string HexDecodeError::message() const {
  switch (kind) {
    case Kind::OddLength:
      return "Odd number of digits";
    case Kind::InvalidCharacter:
      return std::string("Invalid character '") + character + "' at position " +
             std::to_string(position);
    case Kind::InvalidStringLength:
      return "Invalid string length";
  }
  return {};
}

namespace {
// Gives 0 to 15, or -1 for any other character, so callers need only test for a negative result.
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

strata::expected<std::vector<std::uint8_t>, HexDecodeError> decode_hex(std::string_view text) {
  // A default HexDecodeError already has the kind OddLength. An even length also keeps text[i + 1]
  // inside the text in the loop below.
  if (text.size() % 2 != 0) return strata::unexpected(HexDecodeError{});
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]);
    // The high digit is tested first, so "zz" is reported at position 0.
    if (hi < 0)
      return strata::unexpected(
          HexDecodeError{HexDecodeError::Kind::InvalidCharacter, text[i], i});
    const int lo = digit(text[i + 1]);
    if (lo < 0)
      return strata::unexpected(
          HexDecodeError{HexDecodeError::Kind::InvalidCharacter, text[i + 1], i + 1});
    // For "2f", hi is 2 and lo is 15, giving 2 * 16 + 15 = 47.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::string encode_hex(const std::uint8_t* bytes, std::size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace plait
