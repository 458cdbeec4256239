#pragma once
// Patch: one change notification: what changed, and the path from the root to the object it
// applies to.

#include <vector>

#include "plait/patch_action.h"
#include "plait/path_element.h"

namespace inkslate::plait {

struct Patch {
  PatchAction action;
  std::vector<PathElement> path;

  friend bool operator==(const Patch&, const Patch&) = default;
};

}  // namespace inkslate::plait
