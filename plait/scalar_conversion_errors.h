#pragma once
// The errors of reading a scalar as a platform value, one enumeration per target, each case
// carrying what failed to convert. errorDescription gives the message.

#include <optional>
#include <string>

#include "plait/scalar_value.h"

namespace inkslate::plait {

// Reading a scalar as a scalar never fails: no value of this type exists.
struct ScalarValueConversionError {
  ScalarValueConversionError() = delete;
  std::optional<std::string> errorDescription() const { return std::nullopt; }
};

struct BooleanScalarConversionError {
  enum class Case { notboolScalarValue };
  Case kind = Case::notboolScalarValue;
  ScalarValue value;
  std::string errorDescription() const;
};

struct StringScalarConversionError {
  enum class Case { notstringScalarValue };
  Case kind = Case::notstringScalarValue;
  ScalarValue value;
  std::string errorDescription() const;
};

struct URLScalarConversionError {
  enum class Case { notStringScalarValue, notMatchingURLScheme };
  Case kind = Case::notStringScalarValue;
  ScalarValue value;  // notStringScalarValue
  std::string text;   // notMatchingURLScheme
  std::string errorDescription() const;
};

struct BytesScalarConversionError {
  enum class Case { notbytesScalarValue };
  Case kind = Case::notbytesScalarValue;
  ScalarValue value;
  std::string errorDescription() const;
};

struct UIntScalarConversionError {
  enum class Case { notUIntScalarValue };
  Case kind = Case::notUIntScalarValue;
  ScalarValue value;
  std::string errorDescription() const;
};

// Also the error of the fixed-width unsigned targets.
struct IntScalarConversionError {
  enum class Case { notIntScalarValue };
  Case kind = Case::notIntScalarValue;
  ScalarValue value;
  std::string errorDescription() const;
};

struct FloatingPointScalarConversionError {
  enum class Case { notF64ScalarValue };
  Case kind = Case::notF64ScalarValue;
  ScalarValue value;
  std::string errorDescription() const;
};

struct TimestampScalarConversionError {
  enum class Case { notTimetampScalarValue };
  Case kind = Case::notTimetampScalarValue;
  ScalarValue value;
  std::string errorDescription() const;
};

}  // namespace inkslate::plait
