#pragma once
// Patch: one change notification: what changed, and the path from the root to the object it
// applies to.

#include "plait/patch_action.h"
#include "plait/patch_path.h"

namespace inkslate::plait {

struct Patch {
  PatchAction action;
  PatchPath path;

  friend bool operator==(const Patch&, const Patch&) = default;
};

}  // namespace inkslate::plait
