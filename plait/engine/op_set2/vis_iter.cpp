#include "plait/engine/op_set2/vis_iter.h"

#include <algorithm>

#include "plait/engine/op_set2/op_id_iter.h"
#include "strata/check.h"

namespace plait::op_set2 {

// At a clock: the id, action and successor columns read in step, one row at a time, each
// successor entry read once.
struct VisIter::Scan {
  const Columns* cols;
  Clock clock;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  OpIdIter id;
  ActionColumn::Iter action;
  U64Column::Iter succ_count;
  ActorColumn::Iter succ_actor;
  DeltaColumn::Iter succ_ctr;
  I64Column::Iter succ_inc;

  Scan(const Columns& c, const Clock& k, std::uint64_t start, std::uint64_t stop)
      : cols(&c), clock(k) {
    aim(start, stop);
  }

  void aim(std::uint64_t start, std::uint64_t stop) {
    pos = start;
    end = stop;
    id = OpIdIter(*cols, start, stop);
    action = cols->action.iter_range(start, stop);
    succ_count = cols->succ_count.iter_range(start, stop);
    const std::uint64_t first = cols->succ_count.acc_before(start);
    succ_actor = cols->succ_actor.iter_range(first, cols->succ_actor.len());
    succ_ctr = cols->succ_ctr.iter_range(first, cols->succ_ctr.len());
    succ_inc = cols->index.inc.iter_range(first, cols->index.inc.len());
  }

  // Whether the next row is visible at the clock, from its id, action and successors;
  // nothing when one of them cannot be read.
  std::optional<bool> judge_next() {
    const auto row_id = id.next();
    const auto act = action.next();
    const auto count = succ_count.next();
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
      if (!*inc && clock.covers(OpId{static_cast<std::uint32_t>(**ctr), (*actor)->value}))
        covered_overwrite = true;
    }
    if (left > 0) {
      succ_ctr.nth(left - 1);
      succ_actor.nth(left - 1);
      succ_inc.nth(left - 1);
    }
    if (covered_overwrite || !clock.covers(*row_id)) return false;
    return **act != strata::Action::Increment;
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
    scan_->aim(start, end);
    const auto vis = scan_->judge_next();
    if (!vis) return std::nullopt;
    scan_->pos = start + 1;
    return *vis ? 0 : 1 + scan_->next();
  }
  if (visible_.slabs.inner == nullptr && visible_.max == 0) return std::nullopt;
  STRATA_CHECK(start >= visible_.pos, "assertion failed: range.start >= self.pos");
  auto item = visible_.seek_range(start, end);
  if (!item) return std::nullopt;
  pending_ = 0;
  if (*item && **item) return 0;
  return 1 + next();
}

}  // namespace plait::op_set2
