/*
 * Gives one message for whichever error the variant holds, by visiting it with one overload per
 * alternative.
 */
#include "plait/coding/coding_error.h"

namespace inkslate::plait {

std::string CodingError::description() const {
  // A type added to Variant needs an overload here too. The first two return the context's text
  // alone, without its codingPath.
  struct Describe {
    std::string operator()(const EncodingError& e) const { return e.context.debugDescription; }
    std::string operator()(const DecodingError& e) const { return e.context.debugDescription; }
    std::string operator()(const CodingKeyLookupError& e) const { return e.errorDescription(); }
    std::string operator()(const PathParseError& e) const { return e.errorDescription(); }
    std::string operator()(const BindingError& e) const { return e.errorDescription(); }
    std::string operator()(const DocError& e) const { return e.errorDescription(); }
  };
  return std::visit(Describe{}, v_);
}

}  // namespace inkslate::plait
