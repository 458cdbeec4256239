#pragma once
// PathMap: where objects sit, each object's property in its container and the container, as a
// walk of the document found them. The patch builder reads it as its path cache.

#include <map>
#include <utility>

#include "plait/engine/op_id.h"
#include "plait/engine/prop.h"

namespace plait::patches {

using PathMap = std::map<ObjId, std::pair<Prop, ObjId>>;

}  // namespace plait::patches
