#pragma once
// BatchEvent: one thing a reader sees change when a batch of received changes is applied,
// in the patch log's own event forms. The batch collects them and hands them over only when
// the whole batch was accepted, so a refused batch logs nothing.

#include <cstddef>

#include "plait/engine/op_id.h"
#include "plait/engine/patches/patch_log_event.h"

namespace plait::op_set2 {

struct BatchEvent {
  ObjId obj;
  patches::PatchLogEventVariant event;
  // The value shows again after being hidden: an object value is expanded in the patches.
  bool expose = false;
  // The range a Mark event covers (its event form carries only the marks).
  std::size_t mark_index = 0;
  std::size_t mark_length = 0;
};

}  // namespace plait::op_set2
