#pragma once
// ListDiff: the elements of one list object that are visible in either view, each with its
// index after the change (the elements already passed that are visible after), and whether
// it was inserted, put, deleted or kept.

#include <cstdint>
#include <optional>

#include "plait/engine/iter/key_group_diff.h"

namespace plait::iter {

struct ListDiffItem {
  std::uint64_t index = 0;
  KeyDiff diff;
};

class ListDiff {
 public:
  ListDiff(const op_set2::OpSet& ops, op_set2::RowRange range, ViewClocks clocks)
      : groups_(ops, range, std::move(clocks)) {}

  std::optional<ListDiffItem> next() {
    auto d = groups_.next();
    if (!d) return std::nullopt;
    ListDiffItem item{index_, std::move(*d)};
    if (item.diff.kind != DiffKind::Delete) ++index_;
    return item;
  }

 private:
  KeyGroupDiff groups_;
  std::uint64_t index_ = 0;
};

}  // namespace plait::iter
