#pragma once

#include <string_view>

namespace inkslate {

// Whether two UTF-8 texts are the same text: equal under Unicode canonical equivalence, so a
// composed and a decomposed spelling of the same characters compare equal.
bool sameText(std::string_view a, std::string_view b);

}  // namespace inkslate
