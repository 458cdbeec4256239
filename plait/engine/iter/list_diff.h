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
  friend bool operator==(const ListDiffItem&, const ListDiffItem&) = default;
};

class ListDiff {
 public:
  ListDiff(const op_set2::OpSet& ops, op_set2::RowRange range, ViewClocks clocks)
      : groups_(ops, range, std::move(clocks)) {}

  std::optional<ListDiffItem> next() { return counted(groups_.next()); }
  // Moves to the rows of another list, never backwards; its index starts again at 0.
  std::optional<ListDiffItem> shift_next(op_set2::RowRange range) {
    index_ = 0;
    return counted(groups_.shift_next(range));
  }

 private:
  // The item at the running index; a delete takes no place after the change.
  std::optional<ListDiffItem> counted(std::optional<KeyDiff> d) {
    if (!d) return std::nullopt;
    ListDiffItem item{index_, std::move(*d)};
    if (item.diff.kind != DiffKind::Delete) ++index_;
    return item;
  }

  KeyGroupDiff groups_;
  std::uint64_t index_ = 0;
};

}  // namespace plait::iter
