/*
 * Formats doubles as text.
 */
#include "plait/coding/coding_scalars.h"

#include <array>

namespace inkslate::plait {

std::string nonFiniteText(double v) {
  // A NaN compares false with everything, so only the sign bit can tell "-nan".
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return shortestText(v);
}

std::string shortestText(double v) {
  // The longest shortest form takes 24 characters, as in "-2.2250738585072014e-308", so the
  // conversion cannot run out of room.
  std::array<char, 64> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  return std::string(buf.data(), r.ptr);
}

}  // namespace inkslate::plait
