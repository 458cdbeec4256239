/*
 * Builds the messages for failed scalar conversions; apart from one URL case, they come from a
 * shared helper that describes the scalar.
 */
#include "plait/scalar_conversion_errors.h"

namespace inkslate::plait {
namespace {

// The ending in as brings its own leading space and full stop: Int 5 read as a Boolean gives
// "Failed to read the scalar value Int(5) as a Boolean."
std::string failedToRead(const ScalarValue& v, const char* as) {
  return "Failed to read the scalar value " + v.description() + as;
}

}  // namespace

std::string BooleanScalarConversionError::errorDescription() const {
  return failedToRead(value, " as a Boolean.");
}
std::string StringScalarConversionError::errorDescription() const {
  return failedToRead(value, " as a String.");
}
std::string URLScalarConversionError::errorDescription() const {
  // For this case the URL reading fills text and leaves value Null, so the message has to come
  // from text.
  if (kind == Case::notMatchingURLScheme) return "Failed to convert the string " + text + " to URL.";
  return failedToRead(value, " as a String before converting to URL.");
}
std::string BytesScalarConversionError::errorDescription() const {
  return failedToRead(value, " as a bytes.");
}
std::string UIntScalarConversionError::errorDescription() const {
  return failedToRead(value, " as an unsigned integer.");
}
std::string IntScalarConversionError::errorDescription() const {
  return failedToRead(value, " as a signed integer.");
}
std::string FloatingPointScalarConversionError::errorDescription() const {
  return failedToRead(value, " as a 64-bit floating-point value.");
}
std::string TimestampScalarConversionError::errorDescription() const {
  return failedToRead(value, " as a timestamp value.");
}

}  // namespace inkslate::plait
