#pragma once
// ColumnFeed: one run-length column of a change, fed an item at a time in a pass that feeds
// the change's other columns too. Equal neighbours gather into one run before they reach the
// column's state, as commit's run encoder gathers them, so the bytes are the ones it writes;
// they are kept apart until the columns are laid out in their order.
//
// The pending item is a plain value and a kind, not an optional: an item is fed for every
// column of every op, and comparing optionals cost more than the rest of the pass.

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
    kind_ = Kind::None;
    count_ = 0;
  }

  void push(const T& item) {
    if (kind_ == Kind::Value && item == pending_) {
      ++count_;
      return;
    }
    close_run();
    pending_ = item;
    kind_ = Kind::Value;
    count_ = 1;
  }

  void push_null() {
    if (kind_ == Kind::Null) {
      ++count_;
      return;
    }
    close_run();
    kind_ = Kind::Null;
    count_ = 1;
  }

  void push(const std::optional<T>& item) {
    if (item) push(*item);
    else push_null();
  }

  // Appends the column's bytes to out and answers their range: none for a column of nothing
  // but nulls.
  storage::ByteRange finish(std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    close_run();
    kind_ = Kind::None;
    if (bytes_.empty() && state_.only_nulls()) return {start, start};
    state_.flush(bytes_);
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return {start, out.size()};
  }

 private:
  enum class Kind : std::uint8_t { None, Null, Value };

  void close_run() {
    if (kind_ == Kind::Value) state_.append(bytes_, strata::Run<T>{count_, pending_});
    else if (kind_ == Kind::Null) state_.append(bytes_, strata::Run<T>{count_, std::nullopt});
  }

  std::vector<std::uint8_t> bytes_;
  strata::RleState<T> state_;
  T pending_{};
  Kind kind_ = Kind::None;
  std::uint64_t count_ = 0;
};

}  // namespace plait::op_set2
