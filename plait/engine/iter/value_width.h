#pragma once
// The units an element takes in a text: a string its width, anything else one U+FFFC.

#include <cstdint>

#include "plait/engine/text_encoding.h"
#include "plait/engine/value.h"

namespace plait::iter {

inline constexpr const char* kObjectReplacement = "\xEF\xBF\xBC";

inline std::uint64_t value_width(TextEncoding enc, const Value& v) {
  if (auto s = v.to_str()) return width(enc, *s);
  return width(enc, kObjectReplacement);
}

}  // namespace plait::iter
