#pragma once
// Mark expansion across the bridge, case by name.

#include "plait/engine/transaction/transaction_inner.h"
#include "plait/expand_mark.h"

namespace inkslate::plait::bridge {

::plait::transaction::ExpandMark to_engine(ExpandMark e);

}  // namespace inkslate::plait::bridge
