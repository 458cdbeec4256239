/*
 * Builds the error text from the bridge error; quotes and backslashes in the message are escaped,
 * as it stands between quotes.
 */
#include "plait/doc_error.h"

namespace inkslate::plait {

std::string DocError::errorDescription() const {
  const char* kase = inner.kind == bridge::DocError::Kind::WrongObjectType ? "WrongObjectType" : "Internal";
  std::string quoted;
  for (char c : inner.message) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return std::string("DocError.") + kase + "(message: \"" + quoted + "\")";
}

}  // namespace inkslate::plait
