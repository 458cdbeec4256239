#pragma once
// Why a stored op's value bytes do not read as a scalar of their type code.

#include <string_view>

namespace plait::op_set2 {

enum class ReadScalarError { Uleb, Leb, Float, Str };

inline std::string_view message(ReadScalarError e) {
  switch (e) {
    // One text for every integer type code, signed or not.
    case ReadScalarError::Uleb:
    case ReadScalarError::Leb:
      return "invalid leb128";
    case ReadScalarError::Float:
      return "invalid float";
    case ReadScalarError::Str:
      return "invalid string";
  }
  return {};
}

inline std::string_view debug(ReadScalarError e) {
  switch (e) {
    case ReadScalarError::Uleb:
      return "Uleb";
    case ReadScalarError::Leb:
      return "Leb";
    case ReadScalarError::Float:
      return "Float";
    case ReadScalarError::Str:
      return "Str";
  }
  return {};
}

}  // namespace plait::op_set2
