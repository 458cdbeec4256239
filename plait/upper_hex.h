#pragma once
// Two upper-case hexadecimal digits per byte, as actor ids and cursors show themselves.

#include <cstdint>
#include <span>
#include <string>

namespace inkslate::plait {

std::string upperHex(std::span<const std::uint8_t> bytes);

}  // namespace inkslate::plait
