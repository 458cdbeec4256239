#pragma once
// Keys: the keys of an object that have a winning value at a clock, in key order: a map key
// as it is, a sequence element as "counter@actorhex". Marks take no place.

#include <optional>
#include <string>

#include "plait/engine/iter/top_op_iter.h"
#include "plait/engine/op_set2/op_set.h"

namespace plait::iter {

class Keys {
 public:
  // Nothing to walk.
  Keys() = default;
  Keys(const op_set2::OpSet& ops, TopOpIter winners) : ops_(&ops), winners_(std::move(winners)) {}

  std::optional<std::string> next() {
    if (!winners_) return std::nullopt;
    while (auto op = winners_->next())
      if (op->action != op_set2::Action::Mark)
        return ops_->key_to_string(op->key.is_map() ? op->key : op_set2::KeyRef(op->elem()));
    return std::nullopt;
  }

 private:
  const op_set2::OpSet* ops_ = nullptr;
  std::optional<TopOpIter> winners_;
};

}  // namespace plait::iter
