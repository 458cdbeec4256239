#pragma once
// Why a stored op row cannot be read.

#include <string>

namespace plait::op_set2 {

struct ReadOpError {
  enum class Kind { InvalidOpId, InvalidKey, MissingKey, MissingValue, ReadValue, InvalidValue };
  Kind kind = Kind::MissingValue;
  // InvalidOpId: the reason; MissingValue: the column name; ReadValue and InvalidValue: the
  // underlying error's text.
  std::string detail;

  static ReadOpError missing(std::string column) { return {Kind::MissingValue, std::move(column)}; }

  std::string message() const {
    switch (kind) {
      case Kind::InvalidOpId:
        return "invalid OpId: " + detail;
      case Kind::InvalidKey:
        return "invalid key";
      case Kind::MissingKey:
        return "missing key";
      case Kind::MissingValue:
        return "missing value: " + detail;
      case Kind::ReadValue:
        return "error reading value column: " + detail;
      case Kind::InvalidValue:
        return "invalid value: " + detail;
    }
    return {};
  }
};

}  // namespace plait::op_set2
