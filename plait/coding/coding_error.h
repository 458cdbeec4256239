#pragma once
// CodingError: the one failure of encoding and decoding: the coding interface's own errors, a
// path that did not resolve or parse, a bound value that could not bind, or a document error,
// each passed on as it was raised.

#include <string>
#include <variant>

#include "plait/coding/binding_error.h"
#include "plait/coding/coding_key_lookup_error.h"
#include "plait/coding/decoding_error.h"
#include "plait/coding/encoding_error.h"
#include "plait/coding/path_parse_error.h"
#include "plait/doc_error.h"
#include "strata/expected.h"

namespace inkslate::plait {

class CodingError {
 public:
  using Variant = std::variant<EncodingError, DecodingError, CodingKeyLookupError, PathParseError,
                               BindingError, DocError>;

  CodingError(EncodingError e) : v_(std::move(e)) {}         // NOLINT
  CodingError(DecodingError e) : v_(std::move(e)) {}         // NOLINT
  CodingError(CodingKeyLookupError e) : v_(std::move(e)) {}  // NOLINT
  CodingError(PathParseError e) : v_(std::move(e)) {}        // NOLINT
  CodingError(BindingError e) : v_(std::move(e)) {}          // NOLINT
  CodingError(DocError e) : v_(std::move(e)) {}              // NOLINT
  // Any variant of some of these errors (a binding's failure), as the error it holds.
  template <class... E>
  CodingError(const std::variant<E...>& e)  // NOLINT
      : v_(std::visit([](const auto& x) { return Variant(x); }, e)) {}

  const Variant& variant() const { return v_; }
  // The alternative E, or null.
  template <class E>
  const E* get() const {
    return std::get_if<E>(&v_);
  }

  // The coding interface's errors give their context's description, the others their own.
  std::string description() const;

 private:
  Variant v_;
};

template <class T>
using CodingResult = strata::expected<T, CodingError>;

}  // namespace inkslate::plait

// Returns the error of a failed result from the enclosing function; a value goes on.
#define PLAIT_CODING_TRY(expr)                                                                   \
  do {                                                                                           \
    auto&& plait_coding_result_ = (expr);                                                        \
    if (!plait_coding_result_)                                                                   \
      return ::strata::unexpected(::inkslate::plait::CodingError(plait_coding_result_.error())); \
  } while (0)
