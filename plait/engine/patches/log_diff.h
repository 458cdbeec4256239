#pragma once
// log_diff: logs into a patch log what changed from the before view to the after view of an
// object and everything below it (with one view: the whole content as of its clock, as if
// compared with an empty document). Answers, for every object met, its container and the
// property it sits under. An inactive log records nothing: the walk is skipped and the map is
// empty.

#include <map>
#include <utility>

#include "plait/engine/iter/view_clocks.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/patch_log.h"
#include "plait/engine/prop.h"

namespace plait::patches {

PathMap log_diff(const op_set2::OpSet& ops, const ObjId& obj, iter::ViewClocks clocks, PatchLog& log);

}  // namespace plait::patches
