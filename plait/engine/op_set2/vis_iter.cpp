/*
 * Counts the invisible rows before each visible one, from one of two sources. Without a clock it
 * takes whole runs of the visible index column and keeps the unreported rest of a visible run in
 * pending_. With a clock, Scan judges row by row from the id, action and successor columns, whose
 * cursors must stay in step. Both sources move forward only, and shift_next re-targets either one
 * at a later range.
 */
#include "plait/engine/op_set2/vis_iter.h"

#include <algorithm>

#include "plait/engine/op_set2/op_id_iter.h"
#include "strata/check.h"

namespace plait::op_set2 {

// At a clock: the id, action and successor columns read in step, one row at a time, each
// successor entry read once.
struct VisIter::Scan {
  // A copy, so the caller's clock need not outlive the iterator.
  Clock clock;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  OpIdIter id;
  ActionColumn::Iter action;
  U64Column::Iter succ_count;
  ActorColumn::Iter succ_actor;
  DeltaColumn::Iter succ_ctr;
  I64Column::Iter succ_inc;

  Scan(const Columns& cols, const Clock& k, std::uint64_t start, std::uint64_t stop)
      : clock(k),
        pos(start),
        end(stop),
        id(cols, start, stop),
        action(cols.action.iter_range(start, stop)),
        succ_count(cols.succ_count.iter_range(start, stop)) {
    // The row's first entry is the sum of the counts before it. The entry ranges are left open to
    // the columns' ends because shift may extend the row range.
    const std::uint64_t first = cols.succ_count.acc_before(start);
    succ_actor = cols.succ_actor.iter_range(first, cols.succ_actor.len());
    succ_ctr = cols.succ_ctr.iter_range(first, cols.succ_ctr.len());
    succ_inc = cols.index.inc.iter_range(first, cols.index.inc.len());
  }

  // Whether a row is visible at the clock, from its id, action and successor count (its
  // entries are read here); nothing when one of them cannot be read.
  std::optional<bool> judge(const std::optional<OpId>& row_id,
                            const std::optional<ActionColumn::Item>& act,
                            const std::optional<U64Column::Item>& count) {
    if (!row_id || !act || !*act || !count || !*count) return std::nullopt;
    bool covered_overwrite = false;
    std::uint64_t left = **count;
    // An entry that cannot be read ends the walk of this row's successors.
    while (left > 0) {
      const auto ctr = succ_ctr.next();
      const auto actor = succ_actor.next();
      const auto inc = succ_inc.next();
      --left;
      if (!ctr || !*ctr || !actor || !*actor || !inc || **ctr < 0 || **ctr > 0xFFFFFFFFll) break;
      // An entry with an amount is an increment and hides nothing; only an overwrite the clock
      // covers does.
      if (!*inc && clock.covers(OpId{static_cast<std::uint32_t>(**ctr), (*actor)->value}))
        covered_overwrite = true;
    }
    // If the second of 5 entries is unreadable, left is 3 and those three are passed, so the next
    // row starts at its own entries.
    pass_entries(left);
    if (covered_overwrite || !clock.covers(*row_id)) return false;
    // An increment row is itself never visible.
    return **act != strata::Action::Increment;
  }

  void pass_entries(std::uint64_t n) {
    if (n == 0) return;
    succ_ctr.nth(n - 1);
    succ_actor.nth(n - 1);
    succ_inc.nth(n - 1);
  }

  std::optional<bool> judge_next() {
    const auto row_id = id.next();
    const auto act = action.next();
    return judge(row_id, act, succ_count.next());
  }

  // Moves every column forward to start, with stop as the new end, and judges the row there.
  std::optional<bool> shift(std::uint64_t start, std::uint64_t stop) {
    const auto row_id = id.shift_next(start, stop);
    const auto act = action.seek_range(start, stop);
    succ_count.max = stop;
    if (start > succ_count.pos) {
      const auto before = succ_count.acc();
      // Moving from row 4 to row 9 takes nth(4), which consumes the counts of rows 4 to 8 and
      // leaves row 9's count for judge.
      succ_count.nth(start - succ_count.pos - 1);
      pass_entries(succ_count.acc() - before);
    }
    pos = start + 1;
    end = stop;
    return judge(row_id, act, succ_count.next());
  }

  std::uint64_t next() {
    std::uint64_t skip = 0;
    while (pos < end) {
      const auto vis = judge_next();
      if (!vis) return skip;
      ++pos;
      if (*vis) return skip;
      ++skip;
    }
    return skip;
  }
};

VisIter::VisIter(const Columns& cols, const Clock* clock, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t n = cols.len();
  start = std::min(start, n);
  // With 10 rows, a request for [12, 15) becomes [10, 10), and an end before start becomes start,
  // so the range is empty and never reversed.
  end = std::max(start, std::min(end, n));
  if (clock) {
    scan_ = std::make_unique<Scan>(cols, *clock, start, end);
  } else {
    visible_ = cols.index.visible.iter_range(start, end);
  }
}

VisIter VisIter::over_runs(BoolColumn::Iter runs) {
  VisIter it;
  it.visible_ = std::move(runs);
  return it;
}

// These are defaulted here because Scan is incomplete in the header, and unique_ptr needs the
// complete type to destroy it.
VisIter::VisIter() = default;
VisIter::~VisIter() = default;
VisIter::VisIter(VisIter&&) noexcept = default;
VisIter& VisIter::operator=(VisIter&&) noexcept = default;

std::uint64_t VisIter::next() {
  if (scan_) return scan_->next();
  if (pending_ > 0) {
    --pending_;
    return 0;
  }
  // Runs of 3 false, 2 true and 4 false give 3, then 0 from pending_, then 4 for the trailing
  // rows, then 0.
  std::uint64_t skip = 0;
  while (auto run = visible_.next_run()) {
    if (run->value && *run->value && run->count > 0) {
      pending_ = run->count - 1;
      return skip;
    }
    skip += run->count;
  }
  return skip;
}

std::optional<std::uint64_t> VisIter::shift_next(std::uint64_t start, std::uint64_t end) {
  if (scan_) {
    STRATA_CHECK(start >= scan_->pos, "assertion failed: range.start >= self.pos");
    if (start >= end) return std::nullopt;
    const auto vis = scan_->shift(start, end);
    if (!vis) return std::nullopt;
    // The row at start has already been consumed, so an invisible one is added to the count of
    // those after it.
    return *vis ? 0 : 1 + scan_->next();
  }
  if (visible_.slabs.inner == nullptr && visible_.max == 0) return std::nullopt;
  STRATA_CHECK(start >= visible_.pos, "assertion failed: range.start >= self.pos");
  auto item = visible_.seek_range(start, end);
  if (!item) return std::nullopt;
  // What was pending belongs to the run left behind; kept, it would report visible rows that are
  // not in the new range.
  pending_ = 0;
  if (*item && **item) return 0;
  return 1 + next();
}

}  // namespace plait::op_set2
