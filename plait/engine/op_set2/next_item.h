#pragma once
// next_item: a column iterator's next item, the common cases (one more item of the run in
// hand, or the end of the range) read inline where it is asked for. A row walk reads a dozen
// columns per row, most of them in long runs; the iterator's next() is too large to be inlined,
// and a call per column per row was a fair share of a load. Every other case goes to next().

#include <optional>

namespace plait::op_set2 {

template <class It>
inline std::optional<typename It::Item> next_item(It& it) {
  if (it.pos >= it.max) return std::nullopt;
  if (it.run && it.run->count > 0) [[likely]] {
    it.run->count -= 1;
    it.pos += 1;
    return It::K::item(it.slab.cursor, *it.run);
  }
  return it.next();
}

}  // namespace plait::op_set2
