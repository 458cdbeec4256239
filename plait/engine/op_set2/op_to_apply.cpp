/*
 * Weighs a local edit against the ops visible at its target, then drops, rewrites or passes it.
 */
#include "plait/engine/op_set2/op_to_apply.h"

namespace plait::op_set2 {

std::optional<types::OpType> op_to_apply(std::vector<Op>& ops, types::OpType op) {
  if (const auto* put = std::get_if<types::Put>(&op); put && !ops.empty()) {
    const Op& winner = ops.back();
    if (winner.action == Action::Set && winner.value == put->value) {
      if (ops.size() == 1) return std::nullopt;
      // With ops {1, 2}, putting 2 leaves {1} and returns Delete.
      ops.pop_back();
      return types::OpType(types::Delete{});
    }
  }
  if (ops.empty() && std::holds_alternative<types::Delete>(op)) return std::nullopt;
  return op;
}

}  // namespace plait::op_set2
