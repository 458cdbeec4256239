#pragma once
// Whether a received change is in the one form our own writer gives it. A document does not
// keep received bytes: saving rebuilds every change from the op set, so a change in any other
// form (an overlong LEB128 number, a run split in two, a stray column or actor, predecessors
// out of order) would come back with another hash, and its dependants would no longer load.

#include <optional>
#include <string>
#include <vector>

#include "plait/engine/op_set2/op_record.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

// Nothing when the change re-encodes to its own bytes, else why not. The change must be
// verified. When the check had to decode the change's ops and found it canonical, they are
// left in decoded (when given) for the apply, with change-local actor indexes (0 the author,
// i its i-th other actor) and runs of inserted characters as runs; otherwise it is left empty.
std::optional<std::string> non_canonical_reason(const storage::Change& change,
                                                std::optional<std::vector<ChangeOp>>* decoded = nullptr);

}  // namespace plait::op_set2
