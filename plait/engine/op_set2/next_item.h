#pragma once
// next_item: a column iterator's next item read into out (false at the end of the range), the
// common cases (one more item of the run in hand, or the end) inline where it is asked for. A
// row walk reads a dozen columns per row, most of them in long runs; the iterator's next() is
// too large to be inlined, and a call per column per row was a fair share of a load. Every other
// case goes to next(). The item is written into the caller's variable rather than returned
// wrapped in a second optional: that wrapper was built in memory a byte at a time and read back
// whole, a stalled load on every column of every row.

#include <optional>

namespace plait::op_set2 {

template <class It>
inline bool next_item(It& it, typename It::Item& out) {
  if (it.pos >= it.max) return false;
  if (it.run && it.run->count > 0) [[likely]] {
    it.run->count -= 1;
    it.pos += 1;
    out = It::K::item(it.slab.cursor, *it.run);
    return true;
  }
  auto item = it.next();
  if (!item) return false;
  out = std::move(*item);
  return true;
}

}  // namespace plait::op_set2
