#pragma once
// The error of every stored-column reader, with the path of column names from the innermost
// column outwards ("pred:actor" for the actor column of the predecessor list).

#include <string>
#include <vector>

#include "plait/engine/columnar/decode_error.h"

namespace plait {

class DecodeColumnError {
 public:
  enum class Kind { UnexpectedNull, InvalidValue };

  static DecodeColumnError unexpected_null(std::string column) {
    return DecodeColumnError(Kind::UnexpectedNull, std::move(column), {});
  }
  static DecodeColumnError invalid_value(std::string column, std::string description) {
    return DecodeColumnError(Kind::InvalidValue, std::move(column), std::move(description));
  }
  // A raw decoding failure of the named column.
  static DecodeColumnError decode_raw(std::string column, const encoding::RawError& e) {
    return invalid_value(std::move(column), e.to_string());
  }
  // The same error inside an enclosing column.
  DecodeColumnError in_column(std::string outer) && {
    path_.push_back(std::move(outer));
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  std::string path() const;
  const std::string& description() const { return description_; }
  // "unexpected null in column {}" or "invalid value in column {}: {}".
  std::string to_string() const;
  friend bool operator==(const DecodeColumnError&, const DecodeColumnError&) = default;

 private:
  DecodeColumnError(Kind k, std::string column, std::string description)
      : kind_(k), path_{std::move(column)}, description_(std::move(description)) {}
  Kind kind_;
  std::vector<std::string> path_;
  std::string description_;
};

}  // namespace plait
