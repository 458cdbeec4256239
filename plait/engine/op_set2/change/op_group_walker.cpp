#include "plait/engine/op_set2/change/op_group_walker.h"

namespace plait::op_set2 {

ChangeOp OpGroupWalker::change_op(const Op& op) {
  ChangeOp c;
  c.id = op.id;
  c.obj = op.obj;
  if (op.key.is_map()) c.key = std::string(op.key.key_str());
  else c.key = op.key.elem();
  c.insert = op.insert;
  c.action = op.action;
  // Owned: the op's value may view the op set's columns.
  c.value = ScalarValue::from_public(op.value.to_public());
  if (op.mark_name) c.mark_name = std::string(*op.mark_name);
  c.expand = op.expand;
  return c;
}

std::vector<std::uint64_t> rows_touching(const OpSet& ops, std::uint64_t lo, std::uint64_t hi) {
  std::vector<std::uint64_t> rows;
  constexpr std::uint64_t kMaxCounter = 0xFFFFFFFFull;
  if (lo > hi || lo > kMaxCounter) return rows;
  if (hi >= kMaxCounter) {
    // The walkers take 32-bit bounds; a range reaching the last counter takes every row.
    for (std::uint64_t row = 0; row < ops.len(); ++row) rows.push_back(row);
    return rows;
  }
  const auto start = static_cast<std::uint32_t>(lo);
  const auto end = static_cast<std::uint32_t>(hi + 1);
  // The union of two ascending streams, each row once.
  CtrWalker created = ops.ctr_walker(start, end);
  SuccWalker succeeded = ops.succ_walker(start, end);
  std::optional<std::uint64_t> a = created.next(), b = succeeded.next();
  while (a || b) {
    std::uint64_t row;
    if (a && (!b || *a <= *b)) row = *a;
    else row = *b;
    if (a && *a == row) a = created.next();
    if (b && *b == row) b = succeeded.next();
    if (rows.empty() || rows.back() != row) rows.push_back(row);
  }
  return rows;
}

}  // namespace plait::op_set2
