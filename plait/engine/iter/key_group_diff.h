#pragma once
// KeyGroupDiff: walks the rows of one map or sequence object and gives one item per key or
// element that has an op visible in either view, with the winner after, whether it was put,
// deleted or kept, the counter increments between the views and the conflict flag.
//
// In one view every visible op counts as visible after, so each key yields its winner as a
// put, with conflict when more than one op is visible. Increments and marks take no place.
// Which rows are visible comes from a DiffSkipper; rows no view shows are never decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plait/engine/iter/diff_skipper.h"
#include "plait/engine/iter/view_clocks.h"
#include "plait/engine/op_set2/op_iter.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/value.h"

namespace plait::iter {

enum class DiffKind : std::uint8_t { Unchanged = 0, Put = 1, Delete = 2 };

struct KeyDiff {
  std::string key;  // the map key; empty for an element
  ElemId elem;      // the element; the head for a map key
  Value value = Value(ScalarValue::null());
  std::int64_t n = 0;  // a counter's increments after minus before
  std::uint64_t pos = 0;
  OpId id;
  bool conflict = false;
  bool expose = false;  // present before but hidden: a reader of patches has not seen it
  DiffKind kind = DiffKind::Put;
  bool put = false;  // the element existed before (a put, not an insert)
  friend bool operator==(const KeyDiff&, const KeyDiff&) = default;
};

class KeyGroupDiff {
 public:
  KeyGroupDiff() = default;
  KeyGroupDiff(const op_set2::OpSet& ops, op_set2::RowRange range, ViewClocks clocks);

  std::optional<KeyDiff> next();
  // Moves to the rows [start, end) of another object, never backwards, with the same views,
  // and gives its first item.
  std::optional<KeyDiff> shift_next(op_set2::RowRange range);

  // The value an op holds in the after view: a make op its object type, a counter its start
  // plus the increments the after clock covers; with the increments before and after.
  static Value diff_value(const op_set2::Op& op, const ViewClocks& clocks,
                          std::int64_t* before_inc, std::int64_t* after_inc);

 private:
  struct Tagged {
    op_set2::Op op;
    VisTag tag;
  };
  // The next shown op that takes a place (increments and marks take none).
  std::optional<Tagged> fetch();
  // op when it takes a place, else the next shown one that does.
  std::optional<Tagged> take(std::optional<op_set2::Op> op, VisTag tag);

  const op_set2::OpSet* ops_ = nullptr;
  op_set2::OpIter it_;
  DiffSkipper skipper_;
  ViewClocks clocks_ = ViewClocks::current(std::nullopt);
  std::optional<Tagged> ahead_;
};

}  // namespace plait::iter
