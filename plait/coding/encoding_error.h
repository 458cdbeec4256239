#pragma once
// EncodingError: a value that cannot be written as it stands (a NaN, a 128-bit integer, a kind
// the document refuses to replace). Carries the value as it was handed over.

#include <any>

#include "plait/coding/coding_context.h"

namespace inkslate::plait {

struct EncodingError {
  enum class Case { invalidValue };

  static EncodingError invalidValue(std::any value, CodingContext context) {
    return {Case::invalidValue, std::move(value), std::move(context)};
  }

  Case kind = Case::invalidValue;
  std::any value;
  CodingContext context;
};

}  // namespace inkslate::plait
