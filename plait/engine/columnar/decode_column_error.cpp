/*
 * Turns a column error into text; in_column appends outer names behind inner ones, so path() walks
 * them backwards to put the outermost first.
 */
#include "plait/engine/columnar/decode_column_error.h"

namespace plait {

std::string DecodeColumnError::path() const {
  std::string s;
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    if (!s.empty()) s += ':';
    s += *it;
  }
  return s;
}

std::string DecodeColumnError::to_string() const {
  if (kind_ == Kind::UnexpectedNull) return "unexpected null in column " + path();
  return "invalid value in column " + path() + ": " + description_;
}

}  // namespace plait
