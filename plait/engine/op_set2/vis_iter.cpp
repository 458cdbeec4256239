#include "plait/engine/op_set2/vis_iter.h"

#include <algorithm>

#include "plait/engine/op_set2/op_id_iter.h"
#include "plait/engine/op_set2/succ_iter_iter.h"
#include "strata/check.h"

namespace plait::op_set2 {

// At a clock: the id, action and successor columns read in step, one row at a time.
struct VisIter::Scan {
  Clock clock;
  OpIdIter id;
  ActionColumn::Iter action;
  SuccIterIter succ;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;

  // Whether a row is visible at the clock, from its id, action and successors; nothing when
  // one of them cannot be read.
  std::optional<bool> judge(const std::optional<OpId>& row_id,
                            const std::optional<ActionColumn::Item>& act,
                            std::optional<SuccCursors> succs) const {
    if (!row_id || !act || !*act || !succs) return std::nullopt;
    bool covered_overwrite = false;
    while (succs->len() > 0) {
      const auto s = succs->next_with_inc();
      if (!s) break;
      if (!s->inc && clock.covers(s->id)) covered_overwrite = true;
    }
    if (covered_overwrite || !clock.covers(*row_id)) return false;
    return **act != strata::Action::Increment;
  }

  std::optional<bool> judge_next() {
    auto row_id = id.next();
    auto act = action.next();
    return judge(row_id, act, succ.next());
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

  std::optional<bool> shift(std::uint64_t start, std::uint64_t new_end) {
    auto row_id = id.shift_next(start, new_end);
    auto act = action.seek_range(start, new_end);
    auto vis = judge(row_id, act, succ.shift_next(start, new_end));
    pos = start + 1;
    end = new_end;
    return vis;
  }
};

VisIter::VisIter(const Columns& cols, const Clock* clock, std::uint64_t start, std::uint64_t end) {
  const std::uint64_t n = cols.len();
  start = std::min(start, n);
  end = std::max(start, std::min(end, n));
  if (clock) {
    scan_ = std::make_unique<Scan>(Scan{*clock, OpIdIter(cols, start, end),
                                        cols.action.iter_range(start, end),
                                        SuccIterIter(cols, start, end), start, end});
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
    const auto vis = scan_->shift(start, end);
    if (!vis) return std::nullopt;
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
