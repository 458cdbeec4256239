#pragma once
// SuccCursors: the successor entries of one op, read in place from the successor columns
// (succ_actor, succ_ctr and the inc index column) rather than copied out. A walk yields at
// most len entries, fewer when a column ends first. Three walks share the cursors: ids,
// increments, or both; use one per copy.

#include <cstdint>
#include <optional>
#include <ostream>

#include "plait/engine/op_id.h"
#include "plait/engine/op_set2/columns.h"
#include "plait/engine/op_set2/read_op_error.h"
#include "strata/expected.h"

namespace plait::op_set2 {

// One successor with the amount it adds when it is an increment.
struct SuccInc {
  OpId id;
  std::optional<std::int64_t> inc;
  friend bool operator==(const SuccInc&, const SuccInc&) = default;
};

class SuccCursors {
 public:
  SuccCursors() = default;
  // The entries of the op at row (a row of the op set: a broken invariant otherwise).
  static SuccCursors at(const Columns& cols, std::uint64_t row);

  // Successors not yet walked.
  std::uint64_t len() const { return len_; }

  // The next successor's id; nothing at the end or at a null entry.
  std::optional<OpId> next();
  // The next successor's increment amount, or an empty amount when it is no increment;
  // nothing at the end.
  std::optional<std::optional<std::int64_t>> next_inc();
  // The next successor with its amount; nothing at the end or at a null id entry.
  std::optional<SuccInc> next_with_inc();
  // The same for entries whose bytes came from outside: an entry that has ended, is null or
  // holds a negative or oversized counter is an error; nothing only at the end.
  strata::expected<std::optional<SuccInc>, ReadOpError> try_next_with_inc();

  // "SuccCursors { len: N }": the cursors' positions are not part of it.
  friend std::ostream& operator<<(std::ostream& out, const SuccCursors& s) {
    return out << "SuccCursors { len: " << s.len_ << " }";
  }

 private:
  friend class SuccIterIter;
  SuccCursors(const Columns& cols, std::uint64_t first, std::uint64_t len);
  SuccCursors(ActorColumn::Iter actor, DeltaColumn::Iter ctr, I64Column::Iter inc, std::uint64_t len)
      : actor_(std::move(actor)), ctr_(std::move(ctr)), inc_(std::move(inc)), len_(len) {}
  std::optional<OpId> take_id();

  ActorColumn::Iter actor_;
  DeltaColumn::Iter ctr_;
  I64Column::Iter inc_;
  std::uint64_t len_ = 0;
};

}  // namespace plait::op_set2
