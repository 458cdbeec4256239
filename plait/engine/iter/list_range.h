#pragma once
// ListRange: the visible elements of one list or text object at a clock (now, without one), in
// order, each with its index, winning value, the op holding it and whether other values are
// visible too. Indexes count elements of a list and units of the text encoding in a text.
// A window [start, end) of indexes narrows what it yields.

#include <cstdint>
#include <limits>
#include <optional>

#include "plait/engine/iter/key_group_diff.h"
#include "plait/engine/iter/object_items.h"

namespace plait::iter {

class ListRange {
 public:
  // Nothing to walk.
  ListRange() = default;
  ListRange(const op_set2::OpSet& ops, op_set2::RowRange range, std::optional<Clock> clock,
            bool text_units)
      : groups_(ops, range, ViewClocks::current(std::move(clock))),
        enc_(ops.text_encoding()),
        text_units_(text_units) {}

  void set_window(std::uint64_t start, std::uint64_t end) {
    window_start_ = start;
    window_end_ = end;
  }

  std::optional<ListItem> next();
  // Moves to the rows of another sequence, never backwards; its index starts again at 0 and
  // the window stays.
  std::optional<ListItem> shift_next(op_set2::RowRange range);

 private:
  // The item of d when its index lies in the window; nothing past the window.
  std::optional<ListItem> windowed(std::optional<KeyDiff> d);

  KeyGroupDiff groups_;
  TextEncoding enc_ = TextEncoding::UnicodeCodePoint;
  bool text_units_ = false;
  std::uint64_t index_ = 0;
  std::uint64_t window_start_ = 0;
  std::uint64_t window_end_ = std::numeric_limits<std::uint64_t>::max();
};

}  // namespace plait::iter
