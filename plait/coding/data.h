#pragma once
// Data: a byte buffer that codes as one bytes scalar, apart from a list of small integers.

#include <cstdint>
#include <vector>

namespace inkslate::plait {

struct Data {
  std::vector<std::uint8_t> bytes;

  friend bool operator==(const Data&, const Data&) = default;
};

}  // namespace inkslate::plait
