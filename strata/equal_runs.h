#pragma once
// Items grouped into runs of equal neighbours, for the encoders that take a whole run at once:
// a column of a few long runs then costs one comparison per item.

#include <cstdint>
#include <optional>
#include <utility>

namespace strata {

// each_item(take) calls take(item) for every item in order, or take(item, n) for n equal items
// at once; emit(count, item) is called for each run of equal neighbours among them, in order.
template <class Item, class EachItem, class Emit>
void for_each_equal_run(EachItem&& each_item, Emit&& emit) {
  Item pending{};
  std::uint64_t count = 0;
  each_item([&](Item item, std::uint64_t n = 1) {
    if (n == 0) return;
    if (count > 0 && item == pending) {
      count += n;
      return;
    }
    if (count > 0) emit(count, std::move(pending));
    pending = std::move(item);
    count = n;
  });
  if (count > 0) emit(count, std::move(pending));
}

// A delta column's item for value x after the value `running`: its difference, which wraps as
// the encoders' do; running moves on to x. A null stays null and leaves running as it is.
inline std::optional<std::int64_t> delta_step(const std::optional<std::int64_t>& x, std::uint64_t& running) {
  if (!x) return std::nullopt;
  const auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(*x) - running);
  running = static_cast<std::uint64_t>(*x);
  return diff;
}

}  // namespace strata
