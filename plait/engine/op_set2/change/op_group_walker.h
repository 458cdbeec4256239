#pragma once
// OpGroupWalker: turns the op set's ops, as its walk yields them (the ops of one object and key
// together, ascending op id), back into the ops of their changes. Each op gets its predecessors
// back from the successors seen before it; what is left over when a group ends are the deletes,
// which the op set keeps only as successors, and they are made again with the group's key.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "plait/engine/op_set/mark_index.h"
#include "plait/engine/op_set2/op.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/op_set.h"

namespace plait::op_set2 {

class OpGroupWalker {
 public:
  // Every op and every remade delete goes to emit, in walk order.
  template <class Emit>
  void visit(const Op& op, Emit&& emit);
  template <class Emit>
  void flush_group(Emit&& emit);
  // The largest counter of the ops and successors seen.
  std::uint64_t max_op() const { return max_op_; }

 private:
  using GroupKey = std::variant<std::string, ElemId>;
  static ChangeOp change_op(const Op& op);
  std::optional<std::pair<ObjId, GroupKey>> group_;
  std::unordered_map<OpId, std::vector<OpId>, OpIdHash> succ_;
  std::uint64_t max_op_ = 0;
};

template <class Emit>
void OpGroupWalker::visit(const Op& op, Emit&& emit) {
  GroupKey key;
  if (op.insert) key = ElemId{op.id};
  else if (op.key.is_map()) key = std::string(op.key.key_str());
  else key = op.key.elem();
  if (!group_ || group_->first != op.obj || group_->second != key) flush_group(emit);
  max_op_ = std::max<std::uint64_t>(max_op_, op.id.counter);
  ChangeOp c = change_op(op);
  if (auto it = succ_.find(op.id); it != succ_.end()) {
    c.pred = std::move(it->second);
    succ_.erase(it);
  }
  emit(std::move(c));
  group_ = std::pair{op.obj, std::move(key)};
  for (const SuccEntry& s : op.succ) {
    max_op_ = std::max<std::uint64_t>(max_op_, s.id.counter);
    succ_[s.id].push_back(op.id);
  }
}

template <class Emit>
void OpGroupWalker::flush_group(Emit&& emit) {
  if (group_) {
    for (auto& [id, preds] : succ_) {
      ChangeOp del;
      del.id = id;
      del.obj = group_->first;
      if (const auto* s = std::get_if<std::string>(&group_->second)) del.key = *s;
      else del.key = std::get<ElemId>(group_->second);
      del.action = Action::Delete;
      del.pred = std::move(preds);
      emit(std::move(del));
    }
  }
  succ_.clear();
  group_.reset();
}

// Visits, in row order, every op whose own counter or one of whose successors' counters lies in
// [lo, hi].
template <class Visit>
void walk_ops_touching(const OpSet& ops, std::uint64_t lo, std::uint64_t hi, Visit&& visit) {
  OpIter it(ops.cols(), 0, ops.len());
  while (auto op = it.next()) {
    bool wanted = op->id.counter >= lo && op->id.counter <= hi;
    for (std::size_t k = 0; !wanted && k < op->succ.size(); ++k)
      wanted = op->succ[k].id.counter >= lo && op->succ[k].id.counter <= hi;
    if (wanted) visit(*op);
  }
}

}  // namespace plait::op_set2
