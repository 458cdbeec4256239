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
  const Columns& cols = ops.cols();
  auto in_range = [&](const auto& item) {
    if (!item || !*item || **item < 0) return false;
    const auto c = static_cast<std::uint64_t>(**item);
    return c >= lo && c <= hi;
  };
  std::vector<std::uint64_t> rows;
  auto ids = cols.id_ctr.iter();
  auto counts = cols.succ_count.iter();
  auto succ = cols.succ_ctr.iter();
  for (std::uint64_t row = 0; row < ops.len(); ++row) {
    bool wanted = in_range(ids.next());
    const auto count = counts.next();
    const std::uint64_t n = count && *count ? **count : 0;
    for (std::uint64_t k = 0; k < n; ++k) wanted = in_range(succ.next()) || wanted;
    if (wanted) rows.push_back(row);
  }
  return rows;
}

}  // namespace plait::op_set2
