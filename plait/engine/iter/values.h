#pragma once
// Values: the winning value of each key or element of an object at a clock, in key order,
// with the id of the op holding it. Marks take no place.

#include <optional>
#include <utility>

#include "plait/engine/ex_id.h"
#include "plait/engine/iter/op_value.h"
#include "plait/engine/iter/top_op_iter.h"
#include "plait/engine/op_set2/op_set.h"

namespace plait::iter {

class Values {
 public:
  // Nothing to walk.
  Values() = default;
  Values(const op_set2::OpSet& ops, TopOpIter winners) : ops_(&ops), winners_(std::move(winners)) {}

  std::optional<std::pair<Value, ExId>> next() {
    if (!winners_) return std::nullopt;
    while (auto op = winners_->next()) {
      if (op->action == op_set2::Action::Mark) continue;
      return std::pair{op_value(*op), ops_->id_to_exid(op->id)};
    }
    return std::nullopt;
  }

 private:
  const op_set2::OpSet* ops_ = nullptr;
  std::optional<TopOpIter> winners_;
};

}  // namespace plait::iter
