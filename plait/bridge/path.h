#pragma once
// Paths across the bridge: the steps from the root to an object, root first.

#include <vector>

#include "plait/engine/patches/path.h"
#include "plait/path_element.h"

namespace inkslate::plait::bridge {

std::vector<PathElement> from_engine(const ::plait::patches::Path& path);

}  // namespace inkslate::plait::bridge
