#pragma once
// Patches that show the whole content of an object the receiver has not seen yet.

#include <optional>
#include <set>

#include "plait/engine/clock.h"
#include "plait/engine/ex_id.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/patch_builder.h"

namespace plait::patches {

// Takes obj out of to_expose (objects it holds go in) and appends to the builder a put per
// visible map key, an insert per visible list element, or a text's spans (splices with the
// marks in force, cut as its elements cluster; an insert per embedded map), as read at the
// clock. An object the op set does not know adds nothing.
void patch_expose_object(std::set<ExId>& to_expose, const ExId& obj, PatchBuilder& builder,
                         const op_set2::OpSet& ops, const Clock* clock);

}  // namespace plait::patches
