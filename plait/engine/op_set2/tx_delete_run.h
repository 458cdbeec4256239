#pragma once
// TxDeleteRun: the deletes one splice makes of the elements it walks, kept as one record
// rather than an op each (a whole file deleted would otherwise cost an op record and a
// predecessor list per character). Delete i has id first + i, deletes element keys[i] and
// overwrites the ops preds[pred_begin(i)..pred_ends[i]); every delete reports index `index`.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plait/engine/obj_type.h"
#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/op_record.h"

namespace plait::op_set2 {

struct TxDeleteRun {
  OpId first;
  ObjId obj;
  ObjType obj_type = ObjType::Text;
  std::uint64_t index = 0;
  std::vector<ElemId> keys;
  std::vector<OpId> preds;
  std::vector<std::uint32_t> pred_ends;

  std::size_t size() const { return keys.size(); }
  OpId id(std::size_t i) const { return OpId{static_cast<std::uint32_t>(first.counter + i), first.actor}; }
  std::size_t pred_begin(std::size_t i) const { return i == 0 ? 0 : pred_ends[i - 1]; }
  // Delete i as an op of its own.
  TxOp op(std::size_t i) const {
    TxOp op;
    op.id = id(i);
    op.obj = obj;
    op.key = keys[i];
    op.action = Action::Delete;
    op.index = index;
    op.obj_type = obj_type;
    op.pred.assign(preds.begin() + static_cast<std::ptrdiff_t>(pred_begin(i)),
                   preds.begin() + static_cast<std::ptrdiff_t>(pred_ends[i]));
    return op;
  }
};

}  // namespace plait::op_set2
