/*
 * Names object types for debugging; a value outside the three cases gives an empty string.
 */
#include "plait/obj_type.h"

namespace inkslate::plait {

std::string debugDescription(ObjType t) {
  switch (t) {
    case ObjType::Map:
      return "Map";
    case ObjType::List:
      return "List";
    case ObjType::Text:
      return "Text";
  }
  return {};
}

}  // namespace inkslate::plait
