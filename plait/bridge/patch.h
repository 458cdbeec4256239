#pragma once
// Patches across the bridge. The interface's puts and inserts carry no conflict flag, so a put
// or insert that the engine marks as conflicting is followed by a Conflict patch for the same
// property: a merged conflict reaches the interface instead of being dropped.

#include <vector>

#include "plait/engine/patches/patch.h"
#include "plait/patch.h"

namespace inkslate::plait::bridge {

// Engine order kept; each conflicting put, and each conflicting element of an insert, adds a
// Conflict right after its patch.
std::vector<Patch> from_engine(const std::vector<::plait::patches::Patch>& patches);

}  // namespace inkslate::plait::bridge
