#pragma once
// Edits of single items of a column, in place: the op set's writes and their undoing.

#include <cstdint>
#include <utility>
#include <vector>

namespace plait::op_set2 {

template <class Col, class V>
void replace(Col& col, std::uint64_t pos, V value) {
  using Item = typename Col::Item;
  col.splice(pos, 1, std::vector<Item>{Item(std::move(value))});
}

template <class Col>
void replace_null(Col& col, std::uint64_t pos) {
  using Item = typename Col::Item;
  col.splice(pos, 1, std::vector<Item>{Item()});
}

// Removes the item at pos from each column.
template <class... Cols>
void erase_at(std::uint64_t pos, Cols&... cols) {
  (cols.splice(pos, 1, std::vector<typename Cols::Item>{}), ...);
}

}  // namespace plait::op_set2
