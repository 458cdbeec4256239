#pragma once
// TextRowWalk: reads the rows of a plain text object forward, by the units of its text as it
// stands: which element holds a unit, and which elements hold a stretch of units. Plain: every
// row of the object inserts its element and nothing else (no value put on an element, no mark),
// so each element is one row, visible while nothing deleted it. A whole-text edit finds every
// place it touches in one pass this way, rather than with a search from the top per place.
// Units are asked for in ascending order; the walk never moves back.

#include <cstdint>
#include <optional>
#include <vector>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/op_id_iter.h"
#include "plait/engine/op_set2/op_set.h"

namespace plait::op_set2 {

class TextRowWalk {
 public:
  // A stretch of neighbouring rows, each a visible element.
  struct Rows {
    std::uint64_t row = 0;
    std::uint64_t count = 0;
    std::uint64_t entries_before = 0;  // successor entries of the rows before the stretch
  };
  // An element: its row and id.
  struct Element {
    std::uint64_t row = 0;
    OpId id;
  };

  // None when the object is not plain text, or the document holds marks.
  static std::optional<TextRowWalk> open(const OpSet& ops, const ObjId& obj);

  RowRange rows() const { return rows_; }
  // The element holding unit u; none past the text's end.
  std::optional<Element> element_at(std::uint64_t u);
  // The elements holding units [u, u + width), each one whole and without successors, as
  // stretches of rows appended to out, with their ids appended to ids in row order. False
  // when an element lies across either edge, one has successors, or the text ends before.
  bool elements(std::uint64_t u, std::uint64_t width, std::vector<Rows>& out, std::vector<OpId>& ids);

 private:
  TextRowWalk(const Columns& cols, RowRange rows);
  // Moves the text iterator to the element holding unit u: false past the end or before the
  // walk's place.
  bool seek_unit(std::uint64_t u);
  // Reads the ids of rows [row, row + n) into ids.
  bool read_ids(std::uint64_t row, std::uint64_t n, std::vector<OpId>& ids);

  RowRange rows_;
  U64Column::Iter text_;
  OpIdIter ids_;
  U64Column::Iter succ_;
  std::uint64_t obj_acc_ = 0;
  std::optional<Element> last_;  // the last element read, which may be asked for again
};

}  // namespace plait::op_set2
