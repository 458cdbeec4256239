#pragma once
// The kinds of object a document holds. One byte each, in this order.

#include <cstdint>
#include <string_view>

namespace plait {

enum class ObjType : std::uint8_t { Map = 0, Table = 1, List = 2, Text = 3 };

// "map", "table", "list", "text".
constexpr std::string_view to_string(ObjType t) {
  switch (t) {
    case ObjType::Map:
      return "map";
    case ObjType::Table:
      return "table";
    case ObjType::List:
      return "list";
    case ObjType::Text:
      return "text";
  }
  return {};
}

constexpr bool is_sequence(ObjType t) { return t == ObjType::List || t == ObjType::Text; }

}  // namespace plait
