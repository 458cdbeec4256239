#pragma once
// ObjType: the kind of an object as the interface reports it. The engine's tables show as Map.

#include <cstdint>
#include <string>

namespace inkslate::plait {

enum class ObjType : std::uint8_t { Map, List, Text };

// "Map", "List" or "Text".
std::string debugDescription(ObjType t);

}  // namespace inkslate::plait
