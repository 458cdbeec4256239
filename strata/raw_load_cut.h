#pragma once
// Stored raw bytes loaded as edits leave a raw column: cut after a value once a slab holds B
// bytes, never inside a value. A raw column's own load knows no values' lengths and keeps all
// its bytes in one slab, so each of the first splices after such a load copied all of them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "strata/cursor_kind.h"
#include "strata/pack.h"
#include "strata/slab.h"

namespace strata {

// lengths() answers the values' byte lengths in order as (count, bytes each) runs, and nothing
// after the last; bytes past the values it names stay in the last slab.
template <std::size_t B, class Lengths>
LoadedColumn load_raw_cut(Bytes bytes, Lengths&& lengths) {
  LoadedColumn col;
  col.len = bytes.size();
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> run = lengths();
    if (!run) break;
    auto [count, each] = *run;
    if (each == 0) continue;
    while (count > 0 && at < bytes.size()) {
      if (each > bytes.size() - at) {
        at = bytes.size();
        break;
      }
      // The values that bring the slab to B bytes (it holds fewer here), or the run's rest.
      const std::uint64_t take = std::min<std::uint64_t>(count, (start + B - at + each - 1) / each);
      at += static_cast<std::size_t>(std::min<std::uint64_t>(take * each, bytes.size() - at));
      count -= take;
      if (at - start >= B) {
        col.slabs.emplace_back(bytes.subspan(start, at - start), at - start, 0, 0);
        start = at;
      }
    }
  }
  if (start < bytes.size()) col.slabs.emplace_back(bytes.subspan(start), bytes.size() - start, 0, 0);
  if (col.slabs.empty()) col.slabs.emplace_back();
  return col;
}

}  // namespace strata
