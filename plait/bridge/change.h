#pragma once
// Change records across the bridge: every field copied from the engine's change.

#include "plait/change.h"
#include "plait/engine/change.h"

namespace inkslate::plait::bridge {

// Non-const: the engine hands a change's bytes out of the change itself.
Change from_engine(::plait::change::Change& c);

}  // namespace inkslate::plait::bridge
