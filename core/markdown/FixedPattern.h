#pragma once

#include <string_view>

#include "platform/IcuRegex.h"

namespace inkslate {

// Compiles a regular expression written into the code. Such a pattern is fixed, so one that
// does not compile is a broken invariant and stops the process.
IcuRegex compileFixedPattern(std::string_view source, int options = 0);

}  // namespace inkslate
