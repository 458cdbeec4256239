/*
 * Decodes whole rows by keeping a cursor on each column, or group of columns, and moving them
 * together. seek() builds the cursors over [pos_, end_), and read_into() takes one item from each
 * to fill an Op; the other calls reposition, then read through it. The cursors and pos_ must agree
 * on the row. A read that fails part-way leaves the later columns unmoved, so the walk needs a new
 * seek() before it can go on.
 */
#include "plait/engine/op_set2/op_iter.h"

#include <algorithm>
#include <iostream>
#include <type_traits>

#include "plait/engine/op_set2/empty_run.h"
#include "plait/engine/op_set2/next_item.h"
#include "strata/check.h"

namespace plait::op_set2 {

namespace {

constexpr std::int64_t kMaxCounter = 0xFFFFFFFFll;

}  // namespace

OpIter::OpIter(const Columns& cols, std::uint64_t start, std::uint64_t end)
    : cols_(&cols) {
  const std::uint64_t n = cols.len();
  // seek() clamps the start against end_, so end_ has to be set first.
  end_ = std::min(end, n);
  seek(start);
}

void OpIter::seek(std::uint64_t start) {
  const Columns& cols = *cols_;
  pos_ = std::min(start, end_);
  end_ = std::max(pos_, end_);
  id_actor_ = cols.id_actor.iter_range(pos_, end_);
  id_ctr_ = cols.id_ctr.iter_range(pos_, end_);
  obj_actor_ = cols.obj_actor.iter_range(pos_, end_);
  obj_ctr_ = cols.obj_ctr.iter_range(pos_, end_);
  key_ = KeyIter(cols, pos_, end_);
  insert_ = cols.insert.iter_range(pos_, end_);
  action_ = cols.action.iter_range(pos_, end_);
  value_ = ValueIter(cols, pos_, end_);
  // The test is made only for ranges of at least kLongWalk rows. When it holds, marks_ stays
  // default-built and must not be read; skip() and read_into() look at no_marks_ before they touch
  // it.
  no_marks_ = end_ - pos_ >= kLongWalk && one_empty_run(cols.mark_name, pos_, end_) &&
              one_empty_run(cols.expand, pos_, end_);
  marks_ = no_marks_ ? MarkInfoIter() : MarkInfoIter(cols, pos_, end_);
  succ_ = SuccIterIter(cols, pos_, end_);
}

namespace {

void write_bytes(std::ostream& out, const char* name, const strata::ByteVec& bytes) {
  out << name << ": [";
  // Without unsigned, the stream would print each byte as a character and not as a number.
  for (std::size_t i = 0; i < bytes.size(); ++i) out << (i ? ", " : "") << unsigned{bytes[i]};
  out << "]\n";
}

}  // namespace

void write_key_columns(std::ostream& out, const Columns& cols) {
  out << "Key ERR!\n";
  write_bytes(out, "key_str", cols.key_str.to_bytes());
  write_bytes(out, "key_actor", cols.key_actor.to_bytes());
  write_bytes(out, "key_ctr", cols.key_ctr.to_bytes());
  // next() fails a check straight after this, so the text is pushed out first.
  out.flush();
}

std::optional<Op> OpIter::next() {
  // Kept for the message, as reading moves pos_ on.
  const std::uint64_t row = pos_;
  auto op = try_next();
  if (!op) {
    write_key_columns(std::cout, *cols_);
    const std::string why = "op row " + std::to_string(row) + " unreadable: " +
                            op.error().message();
    STRATA_CHECK(false, why.c_str());
  }
  return std::move(*op);
}

// Needs n of at least 1, since n - 1 would wrap, and no more rows than are left; try_nth() sees to
// both.
void OpIter::skip(std::uint64_t n) {
  // Each column passes n rows by its own runs (a far target by one tree descent); the value
  // bytes and successor entries of those rows by their weight in value_meta and succ_count.
  const std::uint64_t k = n - 1;
  id_actor_.nth(k);
  id_ctr_.nth(k);
  obj_actor_.nth(k);
  obj_ctr_.nth(k);
  key_.skip(n);
  insert_.nth(k);
  action_.nth(k);
  value_.skip(n);
  if (!no_marks_) marks_.skip(n);
  succ_.skip(n);
  pos_ += n;
}

strata::expected<std::optional<Op>, ReadOpError> OpIter::try_nth(std::uint64_t n) {
  if (!cols_ || n == 0) return try_next();
  // With pos_ 4 and end_ 10 six rows are left: nth(5) skips to row 9 and reads it, while nth(6)
  // has no row to read and puts every cursor at the end.
  if (n >= end_ - std::min(pos_, end_)) {
    seek(end_);
    return std::optional<Op>();
  }
  skip(n);
  return try_next();
}

std::optional<Op> OpIter::nth(std::uint64_t n) {
  const std::uint64_t row = pos_ + n;
  auto op = try_nth(n);
  if (!op) {
    const std::string why = "op row " + std::to_string(row) + " unreadable: " +
                            op.error().message();
    STRATA_CHECK(false, why.c_str());
  }
  return std::move(*op);
}

std::optional<Op> OpIter::shift_next(std::uint64_t start, std::uint64_t end) {
  STRATA_CHECK(start >= pos_, "range.start >= self.pos");
  if (!cols_) return std::nullopt;
  // The max keeps the new end from falling behind pos_, so the subtraction below cannot wrap.
  const std::uint64_t new_end = std::max(pos_, std::min(end, cols_->len()));
  if (new_end <= end_) {
    // The columns stay bounded by the old end; rows past the new one are never read.
    end_ = new_end;
    // At pos_ 4 with an old end of 20, shift_next(7, 9) sets end_ to 9 and calls nth(3), which
    // reads row 7. no_marks_ still holds, as the remaining rows are part of the range it was found
    // on.
    return nth(std::min(start, end_) - pos_);
  }
  // The cursors are bounded by the old end, so a later one means building them again.
  end_ = new_end;
  seek(start);
  return next();
}

// The next item of a column, or the error naming the column when it has ended. The item is
// read in place, field by field: copied whole, its bytes would be loaded wider than the
// column's iterator stored them, which stalls every row of a walk.
#define PLAIT_TAKE(var, it, column)                  \
  typename std::remove_reference_t<decltype(it)>::Item var; \
  if (!next_item(it, var)) return strata::unexpected(ReadOpError::missing(column))

// Has three outcomes: an error for an unreadable row, an empty optional at the end of the range,
// and otherwise the op.
strata::expected<std::optional<Op>, ReadOpError> OpIter::try_next() {
  Op op;
  auto read = read_into(op, false);
  if (!read) return strata::unexpected(std::move(read.error()));
  if (!*read) return std::optional<Op>();
  return std::optional<Op>(std::move(op));
}

strata::expected<bool, ReadOpError> OpIter::try_next_into(Op& op) { return read_into(op, true); }

strata::expected<bool, ReadOpError> OpIter::read_into(Op& op, bool view_value) {
  using K = ReadOpError::Kind;
  if (!cols_ || pos_ >= end_) return false;
  ActorColumn::Item actor;
  // id_actor running out ends the walk quietly; once it has given an item, any other column that
  // runs out is an error.
  if (!next_item(id_actor_, actor)) return false;
  PLAIT_TAKE(ctr, id_ctr_, "id_counter");
  op.pos = pos_++;
  // The caller's op may still hold the row before. obj is reset because a root object writes
  // nothing to it below, and clear() empties succ but keeps its capacity for the next row.
  op.obj = ObjId();
  op.conflict = false;
  op.succ.clear();
  if (!actor || !ctr) return strata::unexpected(ReadOpError{K::InvalidOpId, "missing actor or counter"});
  if (*ctr < 0) return strata::unexpected(ReadOpError{K::InvalidOpId, "negative counter"});
  if (*ctr > kMaxCounter) return strata::unexpected(ReadOpError{K::InvalidOpId, "counter out of range"});
  op.id = OpId{static_cast<std::uint32_t>(*ctr), actor->value};

  if (auto key = key_.try_next_into(op.key); !key) return strata::unexpected(key.error());

  // PLAIT_TAKE returns an error when the column has ended; the test after it catches a null in a
  // row that is there.
  PLAIT_TAKE(insert, insert_, "insert");
  if (!insert) return strata::unexpected(ReadOpError::missing("insert"));
  op.insert = *insert;
  PLAIT_TAKE(action, action_, "action");
  if (!action) return strata::unexpected(ReadOpError::missing("action"));
  op.action = *action;

  PLAIT_TAKE(oa, obj_actor_, "obj_actor");
  PLAIT_TAKE(oc, obj_ctr_, "obj_ctr");
  // Both null is the root object, while one alone is an error. A counter of 0 is the root too,
  // whatever the actor.
  if (oa.has_value() != oc.has_value())
    return strata::unexpected(ReadOpError{K::InvalidOpId, "missing actor or counter"});
  if (oa && *oc != 0) {
    if (*oc > static_cast<std::uint64_t>(kMaxCounter))
      return strata::unexpected(ReadOpError{K::InvalidOpId, "counter out of range"});
    op.obj = ObjId{OpId{static_cast<std::uint32_t>(*oc), oa->value}};
  }

  auto value = view_value ? value_.try_next_view() : value_.try_next();
  if (!value) return strata::unexpected(value.error());
  op.value = std::move(*value);

  if (no_marks_) {
    op.expand = false;
    op.mark_name.reset();
  } else {
    auto marks = marks_.try_next();
    if (!marks) return strata::unexpected(marks.error());
    op.expand = marks->expand;
    op.mark_name = marks->name;
  }

  auto succ = succ_.try_next_into(op.succ);
  if (!succ) return strata::unexpected(succ.error());
  // false here means that the successor iterator ended before the other columns did, which is an
  // error and not the end of the walk.
  if (!*succ) return strata::unexpected(ReadOpError::missing("succ_count"));
  return true;
}

#undef PLAIT_TAKE

}  // namespace plait::op_set2
