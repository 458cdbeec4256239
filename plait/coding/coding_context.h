#pragma once
// CodingContext: where an encoding or decoding error happened and what went wrong there.

#include <string>
#include <vector>

#include "plait/coding/any_coding_key.h"

namespace inkslate::plait {

struct CodingContext {
  std::vector<AnyCodingKey> codingPath;
  std::string debugDescription;

  friend bool operator==(const CodingContext&, const CodingContext&) = default;
};

}  // namespace inkslate::plait
