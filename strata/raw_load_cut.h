#pragma once
// Stored raw bytes loaded as edits leave a raw column: cut after a value once a slab holds B
// bytes, never inside a value. A raw column's own load knows no values' lengths and keeps all
// its bytes in one slab, so each of the first splices after such a load copied all of them.

#include <cstddef>
#include <cstdint>

#include "strata/cursor_kind.h"
#include "strata/pack.h"
#include "strata/slab.h"

namespace strata {

// end_from(at) answers where the first value ending at or after `at` ends (asked with `at`
// rising); an answer at or past the bytes' end puts the rest in the last slab.
template <std::size_t B, class EndFrom>
LoadedColumn load_raw_cut(Bytes bytes, EndFrom&& end_from) {
  LoadedColumn col;
  col.len = bytes.size();
  std::size_t start = 0;
  while (bytes.size() - start > B) {
    const std::uint64_t end = end_from(static_cast<std::uint64_t>(start + B));
    if (end < start + B || end >= bytes.size()) break;
    col.slabs.emplace_back(bytes.subspan(start, end - start), end - start, 0, 0);
    start = end;
  }
  if (start < bytes.size()) {
    col.slabs.emplace_back(bytes.subspan(start), bytes.size() - start, 0, 0);
  } else if (col.slabs.empty()) {
    col.slabs.emplace_back();
  }
  return col;
}

}  // namespace strata
