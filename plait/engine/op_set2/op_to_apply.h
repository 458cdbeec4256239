#pragma once
// op_to_apply: whether a local edit changes anything, given the visible ops that now hold its
// key or element (FoundOps::ops, last one winning).

#include <optional>
#include <vector>

#include "plait/engine/op_set2/op.h"
#include "plait/engine/op_type.h"

namespace plait::op_set2 {

// Nothing when the edit is a no-op: a put of the value that already wins alone, or a delete of
// a key nothing holds. A put of the winning value over a conflict becomes a delete of the
// other ops (the winner is dropped from ops, and stays). Any other edit is returned as it is.
std::optional<types::OpType> op_to_apply(std::vector<Op>& ops, types::OpType op);

}  // namespace plait::op_set2
