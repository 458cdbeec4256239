/*
 * Turns a binding failure into its message; only InvalidPath adds the stored path.
 */
#include "plait/coding/binding_error.h"

namespace inkslate::plait {

std::string BindingError::errorDescription() const {
  switch (kind) {
    case Case::InvalidPath:
      return "Attempted to bind to an invalid path within the Plait document: " + path;
    case Case::NotText:
      return "Path location was not an Plait Text object.";
    case Case::NotCounter:
      return "Path location and key or index does not reference a Counter.";
    case Case::Unbound:
      return "The object does not yet reference an Plait Text object.";
  }
  // Reached only when kind holds no named enumerator; the description is then empty.
  return {};
}

}  // namespace inkslate::plait
