#pragma once
// ColumnFeed: one run-length column of a change, fed an item at a time in a pass that feeds
// the change's other columns too. Equal neighbours gather into one run before they reach the
// column's state, as commit's run encoder gathers them, so the bytes are the ones it writes;
// they are kept apart until the columns are laid out in their order.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "plait/engine/storage/raw_columns.h"
#include "strata/rle_state.h"
#include "strata/run.h"

namespace plait::op_set2 {

template <class T>
class ColumnFeed {
 public:
  // Empty again, for the next change; the room of its bytes stays.
  void start() {
    bytes_.clear();
    state_ = strata::RleState<T>();
    count_ = 0;
  }

  void push(std::optional<T> item) {
    if (count_ > 0 && item == pending_) {
      ++count_;
      return;
    }
    if (count_ > 0) state_.append(bytes_, strata::Run<T>{count_, std::move(pending_)});
    pending_ = std::move(item);
    count_ = 1;
  }

  // Appends the column's bytes to out and answers their range: none for a column of nothing
  // but nulls.
  storage::ByteRange finish(std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    if (count_ > 0) state_.append(bytes_, strata::Run<T>{count_, std::move(pending_)});
    count_ = 0;
    if (bytes_.empty() && state_.only_nulls()) return {start, start};
    state_.flush(bytes_);
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return {start, out.size()};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  strata::RleState<T> state_;
  std::optional<T> pending_;
  std::uint64_t count_ = 0;
};

}  // namespace plait::op_set2
