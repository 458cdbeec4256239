#pragma once
// EncodingContainerType: what a coding path must lead to for the container asking.

#include <string_view>

namespace inkslate::plait {

enum class EncodingContainerType {
  Key,    // a map, whose entries a keyed container reads or writes
  Index,  // a list, whose elements an unkeyed container reads or writes
  Value,  // one slot: the object holding the path's last key
};

constexpr std::string_view caseName(EncodingContainerType t) {
  switch (t) {
    case EncodingContainerType::Key:
      return "Key";
    case EncodingContainerType::Index:
      return "Index";
    case EncodingContainerType::Value:
      return "Value";
  }
  return {};
}

}  // namespace inkslate::plait
