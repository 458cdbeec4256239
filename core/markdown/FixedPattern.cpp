/*
 * Compiles a pattern and returns it by value, leaving callers no failure to handle.
 */
#include "core/markdown/FixedPattern.h"

#include <utility>

#include "platform/Check.h"

namespace inkslate {

IcuRegex compileFixedPattern(std::string_view source, int options) {
    auto compiled = IcuRegex::compile(source, options);
    // Must come before the dereference below, which needs a value.
    INKSLATE_CHECK(compiled.has_value(), "a fixed regular expression compiles");
    return std::move(*compiled);
}

}  // namespace inkslate
