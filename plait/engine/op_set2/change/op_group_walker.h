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

// The rows, ascending, of the ops whose own counter or one of whose successors' counters lies
// in [lo, hi]; found from the counter columns alone.
std::vector<std::uint64_t> rows_touching(const OpSet& ops, std::uint64_t lo, std::uint64_t hi);

// Visits those ops in row order, decoding whole rows only where they are wanted.
template <class Visit>
void walk_ops_touching(const OpSet& ops, std::uint64_t lo, std::uint64_t hi, Visit&& visit) {
  const std::vector<std::uint64_t> rows = rows_touching(ops, lo, hi);
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i + 1;
    while (j < rows.size() && rows[j] == rows[j - 1] + 1) ++j;
    OpIter it(ops.cols(), rows[i], rows[j - 1] + 1);
    while (auto op = it.next()) visit(*op);
    i = j;
  }
}

}  // namespace plait::op_set2
