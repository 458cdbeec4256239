#include "plait/engine/iter/list_range.h"

#include "plait/engine/iter/value_width.h"

namespace plait::iter {

std::optional<ListItem> ListRange::next() {
  while (auto d = groups_.next()) {
    const std::uint64_t index = index_;
    index_ += text_units_ ? value_width(enc_, d->value) : 1;
    if (index < window_start_) continue;
    if (index >= window_end_) return std::nullopt;
    return ListItem{index, std::move(d->value), d->id, d->conflict, d->pos};
  }
  return std::nullopt;
}

}  // namespace plait::iter
