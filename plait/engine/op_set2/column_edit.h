#pragma once
// Edits of single items of a column, in place: the op set's writes and their undoing.

#include <array>
#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "strata/check.h"
#include "strata/column_data.h"

namespace plait::op_set2 {

template <class Col, class V>
void replace(Col& col, std::uint64_t pos, V value) {
  using Item = typename Col::Item;
  col.splice(pos, 1, std::array<Item, 1>{Item(std::move(value))});
}

template <class Col>
void replace_null(Col& col, std::uint64_t pos) {
  using Item = typename Col::Item;
  col.splice(pos, 1, std::array<Item, 1>{Item()});
}

// Overwrites the items from row start on with items (one splice per slab they cover).
template <class Col, class Items>
void overwrite(Col& col, std::uint64_t start, const Items& items) {
  const std::span<const typename Items::value_type> all(items);
  if (all.size() == 1) {
    col.splice(start, 1, all);  // one item lies in one slab: no search for its slab first
    return;
  }
  std::uint64_t done = 0;
  while (done < all.size()) {
    const auto at = col.slab_at(start + done);
    const std::uint64_t n = std::min<std::uint64_t>(all.size() - done, at.slab->len() - at.offset);
    STRATA_CHECK(n > 0, "overwritten rows within the column");
    col.splice(start + done, n, all.subspan(done, n));
    done += n;
  }
}

// Inserts several runs of items in one pass: each (at, items) goes before item `at` of the
// column as it is (ascending; runs may share a place and keep their order). Re-encoding the
// column once costs less than one splice per run when the runs are many.
template <class C, class Items>
void insert_runs_into(strata::ColumnData<C>& col, std::span<const std::pair<std::uint64_t, const Items*>> runs) {
  strata::Encoder<C> enc(false);
  auto it = col.iter();
  std::uint64_t pos = 0;
  auto copy_to = [&](std::uint64_t end) {
    while (pos < end) {
      auto item = it.next();
      STRATA_CHECK(item.has_value(), "insert place within the column");
      const std::uint64_t n = enc.append(*item);
      pos += n > 0 ? n : 1;
    }
  };
  for (const auto& [at, items] : runs) {
    copy_to(at);
    for (const auto& item : *items) enc.append(item);
  }
  copy_to(col.len());
  col = strata::ColumnData<C>::from_encoder(std::move(enc));
}

// Removes n items from start on, one splice per slab they lie in.
template <class Col>
void erase_range(Col& col, std::uint64_t start, std::uint64_t n) {
  while (n > 0) {
    const auto at = col.slab_at(start);
    const std::uint64_t here = std::min<std::uint64_t>(n, at.slab->len() - at.offset);
    STRATA_CHECK(here > 0, "erased items within the column");
    col.splice(start, here, std::array<typename Col::Item, 0>{});
    n -= here;
  }
}

// Removes the item at pos from each column.
template <class... Cols>
void erase_at(std::uint64_t pos, Cols&... cols) {
  (cols.splice(pos, 1, std::array<typename Cols::Item, 0>{}), ...);
}

}  // namespace plait::op_set2
