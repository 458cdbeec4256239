/*
 * Writes each byte as two digits, high four bits first: 0x0A gives "0A", no bytes give empty text.
 */
#include "plait/upper_hex.h"

namespace inkslate::plait {

std::string upperHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

}  // namespace inkslate::plait
