/*
 * Gives each item a running index and hands on those inside the window.
 */
#include "plait/engine/iter/list_range.h"

#include "plait/engine/iter/value_width.h"

namespace plait::iter {

std::optional<ListItem> ListRange::next() { return windowed(groups_.next()); }

std::optional<ListItem> ListRange::shift_next(op_set2::RowRange range) {
  index_ = 0;
  return windowed(groups_.shift_next(range));
}

std::optional<ListItem> ListRange::windowed(std::optional<KeyDiff> d) {
  for (; d; d = groups_.next()) {
    const std::uint64_t index = index_;
    // Advances before the window checks, so skipped elements count too: widths 1, 2, 1 start at 0,
    // 1, 3. An element starting before the window is left out whole.
    index_ += text_units_ ? value_width(enc_, d->value) : 1;
    if (index < window_start_) continue;
    if (index >= window_end_) return std::nullopt;
    return ListItem{index, std::move(d->value), d->id, d->conflict, d->pos};
  }
  return std::nullopt;
}

}  // namespace plait::iter
