#pragma once
// PathElement: one step of a path from the root: the object and the key or index within it.

#include "plait/obj_id.h"
#include "plait/prop.h"

namespace inkslate::plait {

struct PathElement {
  PathElement(ObjId obj, Prop prop) : prop(std::move(prop)), obj(std::move(obj)) {}

  Prop prop;
  ObjId obj;

  friend bool operator==(const PathElement&, const PathElement&) = default;
};

}  // namespace inkslate::plait
