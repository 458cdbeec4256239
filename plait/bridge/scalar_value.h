#pragma once
// Scalars across the bridge, case by name (the engine lists Int before Uint). Timestamps are
// Dates in seconds here and whole milliseconds in the engine; a counter carries its current value.

#include "plait/bridge/doc_error.h"
#include "plait/engine/scalar_value.h"
#include "plait/scalar_value.h"
#include "strata/expected.h"

namespace inkslate::plait::bridge {

ScalarValue from_engine(const ::plait::ScalarValue& v);

// The engine keeps a stored value's type code in four bits, with 10 to 15 free for unknown
// types: an Unknown with any other code would be stored as another type or not at all, so it
// fails with Internal before anything is written.
strata::expected<::plait::ScalarValue, DocError> to_engine(const ScalarValue& v);

// Seconds to milliseconds, truncated toward zero; beyond the 64-bit range it saturates, and NaN
// is 0.
std::int64_t timestamp_to_engine(Date d);
Date timestamp_from_engine(std::int64_t millis);

}  // namespace inkslate::plait::bridge
