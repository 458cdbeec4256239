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

}  // namespace plait::op_set2
