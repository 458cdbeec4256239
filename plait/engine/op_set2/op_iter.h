#pragma once
// OpIter: reads the rows of a range in order, each column through its own iterator, so a walk
// decodes every column once. Borrows the columns: they must not change while it lives.

#include <cstdint>
#include <optional>
#include <ostream>

#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/key_iter.h"
#include "plait/engine/op_set2/mark_info_iter.h"
#include "plait/engine/op_set2/op.h"
#include "plait/engine/op_set2/read_op_error.h"
#include "plait/engine/op_set2/succ_iter_iter.h"
#include "plait/engine/op_set2/value_iter.h"
#include "strata/expected.h"

namespace plait::op_set2 {

class OpIter {
 public:
  OpIter() = default;
  // Rows [start, end), clamped to the row count.
  OpIter(const Columns& cols, std::uint64_t start, std::uint64_t end);

  // The next row, or nothing at the end of the range. The op set's own rows always read; an
  // unreadable one is a broken invariant.
  std::optional<Op> next();
  // The same for rows whose bytes came from outside (a load walk): an unreadable row is an
  // error, never a stop.
  strata::expected<std::optional<Op>, ReadOpError> try_next();
  // As try_next, the row read into op (false at the end): a long walk reuses one op and the
  // room of its successor list. The op's value views the columns, as its key does.
  strata::expected<bool, ReadOpError> try_next_into(Op& op);
  // The row n rows ahead of the next one (nth(0) is next()); the rows between are skipped
  // without being decoded. Unreadable: a broken invariant, as for next().
  std::optional<Op> nth(std::uint64_t n);
  strata::expected<std::optional<Op>, ReadOpError> try_nth(std::uint64_t n);
  // Re-targets the iterator at rows [start, end) and reads the row at start. A start behind
  // pos() is a broken invariant.
  std::optional<Op> shift_next(std::uint64_t start, std::uint64_t end);
  // The row of the next op.
  std::uint64_t pos() const { return pos_; }
  std::uint64_t end() const { return end_; }

 private:
  // Positions every column at row start (value bytes and successor entries by the
  // aggregates of the rows before it).
  void seek(std::uint64_t start);
  // Passes n > 0 rows short of the end without decoding them.
  void skip(std::uint64_t n);
  strata::expected<bool, ReadOpError> read_into(Op& op, bool view_value);

  const Columns* cols_ = nullptr;
  std::uint64_t pos_ = 0;
  std::uint64_t end_ = 0;
  ActorColumn::Iter id_actor_, obj_actor_;
  DeltaColumn::Iter id_ctr_;
  U64Column::Iter obj_ctr_;
  KeyIter key_;
  BoolColumn::Iter insert_;
  ActionColumn::Iter action_;
  ValueIter value_;
  MarkInfoIter marks_;
  // No row of the range is a mark or expands one (most documents have no marks): the two
  // columns are not walked.
  bool no_marks_ = false;
  SuccIterIter succ_;
};

// What an unreadable op row leaves on standard output before the process stops: "Key ERR!",
// then the stored bytes of key_str, key_actor and key_ctr, one line each.
void write_key_columns(std::ostream& out, const Columns& cols);

}  // namespace plait::op_set2
