#pragma once
// SpansDiff: walks the rows of one text object and gives runs of text, each with the marks in
// force over it, and blocks (maps embedded in the text). In one view every run is Added and
// carries its marks as the after set; comparing two views, a run is text present in both,
// added or removed. A run present in both carries the marks before and after; an added run
// only those after, and a removed run none. A run goes on while its state stays and the marks
// in force, before and after, equal the run's own, so an added or removed element where marks
// are in force on the side it lacks is a run of its own. A removed run takes no place in the
// index after.

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <string>
#include <variant>

#include "plait/engine/iter/diff_skipper.h"
#include "plait/engine/iter/mark_diff.h"
#include "plait/engine/iter/view_clocks.h"
#include "plait/engine/iter/mark_state.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/patches/patch.h"

namespace plait::iter {

enum class SpanState : std::uint8_t { Same, Added, Removed };

struct TextSpan {
  std::string text;
  SpanState state = SpanState::Added;
  MarkDiff marks;
  std::uint64_t index = 0;  // where the run starts after, in the text's units
};

struct BlockSpan {
  ObjId obj;
  OpId id;
  std::uint64_t index = 0;
  SpanState state = SpanState::Added;
  bool expose = false;  // its map was made within the before view (always false in one view)
};

using SpanDiffItem = std::variant<TextSpan, BlockSpan>;

class SpansDiff {
 public:
  SpansDiff(const op_set2::OpSet& ops, op_set2::RowRange range, ViewClocks clocks);

  std::optional<SpanDiffItem> next();
  // Moves to the rows of another text object, never backwards, with the same views; its
  // index and marks start afresh.
  void reset_range(op_set2::RowRange range);

 private:
  void flush();
  void on_mark(const op_set2::Op& op, VisTag tag);
  // An element shows one value in a view: of its rows shown there the last, its rows going in
  // id order. Conflicting values are all visible, so the element's rows are held until the
  // next element, then it is given as the same value, or as one value removed and another
  // added.
  void hold(op_set2::Op op, VisTag tag);
  void release();
  void emit(const op_set2::Op& op, SpanState state);
  // Whether text, appended to the pending run, would merge with its last element into one unit.
  bool joins(std::string_view text) const;

  // After reset_range: the first shown row and its tag, read by moving the rows there.
  struct Shift {
    std::uint64_t start = 0, end = 0;
    VisTag tag = VisTag::Both;
  };

  op_set2::OpIter it_;
  ViewClocks clocks_;
  DiffSkipper skipper_;
  std::optional<Shift> shift_to_;
  TextEncoding enc_;
  MarkState before_marks_, after_marks_;
  struct Held {
    ElemId elem;
    std::optional<op_set2::Op> before, after;
  };
  std::optional<Held> held_;
  std::optional<TextSpan> pending_;
  std::string last_text_;  // the pending run's last element
  std::deque<SpanDiffItem> queue_;
  std::uint64_t pos_ = 0;
  bool done_ = false;
};

}  // namespace plait::iter
