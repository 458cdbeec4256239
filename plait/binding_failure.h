#pragma once
// BindingFailure: why binding a PlaitText or a Counter failed: the path text did not parse, the
// path did not resolve, the place does not fit the value, or the document refused. Each error
// comes through unchanged.

#include <string>
#include <variant>

#include "plait/coding/binding_error.h"
#include "plait/coding/coding_key_lookup_error.h"
#include "plait/coding/path_parse_error.h"
#include "plait/doc_error.h"

namespace inkslate::plait {

using BindingFailure = std::variant<PathParseError, CodingKeyLookupError, BindingError, DocError>;

// The carried error's own description.
std::string errorDescription(const BindingFailure& failure);

}  // namespace inkslate::plait
