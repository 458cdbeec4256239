/*
 * Describes whichever error the variant holds, so every alternative must offer errorDescription().
 */
#include "plait/binding_failure.h"

namespace inkslate::plait {

std::string errorDescription(const BindingFailure& failure) {
  return std::visit([](const auto& e) { return std::string(e.errorDescription()); }, failure);
}

}  // namespace inkslate::plait
