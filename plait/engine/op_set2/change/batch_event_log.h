#pragma once
// Hands the events of an accepted batch to a patch log, in the order the batch logged them.

#include <vector>

#include "plait/engine/op_set2/change/batch_event.h"
#include "plait/engine/patches/patch_log.h"

namespace plait::op_set2 {

void log_batch_events(std::vector<BatchEvent> events, patches::PatchLog& log);

}  // namespace plait::op_set2
