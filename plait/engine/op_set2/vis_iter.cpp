#include "plait/engine/op_set2/vis_iter.h"

#include <algorithm>

#include "strata/check.h"

namespace plait::op_set2 {

struct VisIter::Scan {
  const Columns* cols;
  Clock clock;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;

  // Whether the row at pos is visible at the clock; nothing when it cannot be read.
  std::optional<bool> judge(std::uint64_t row) const {
    const auto actor = cols->id_actor.get(row);
    const auto ctr = cols->id_ctr.get(row);
    const auto action = cols->action.get(row);
    const auto count = cols->succ_count.get(row);
    if (!actor || !*actor || !ctr || !*ctr || **ctr < 0 || !action || !*action || !count || !*count)
      return std::nullopt;
    const std::uint64_t s = cols->succ_count.acc_before(row);
    auto sa = cols->succ_actor.iter_range(s, s + **count);
    auto sc = cols->succ_ctr.iter_range(s, s + **count);
    auto inc = cols->index.inc.iter_range(s, s + **count);
    bool covered_overwrite = false;
    for (std::uint64_t i = 0; i < **count; ++i) {
      const auto c = sc.next();
      const auto a = sa.next();
      const auto v = inc.next();
      if (!c || !*c || !a || !*a || !v) break;
      if (!*v && clock.covers(OpId{static_cast<std::uint32_t>(**c), (*a)->value}))
        covered_overwrite = true;
    }
    if (covered_overwrite) return false;
    if (!clock.covers(OpId{static_cast<std::uint32_t>(**ctr), (*actor)->value})) return false;
    return **action != strata::Action::Increment;
  }

  std::uint64_t next() {
    std::uint64_t skip = 0;
    while (pos < end) {
      const auto vis = judge(pos);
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
    scan_ = std::make_unique<Scan>(Scan{&cols, *clock, start, end});
  } else {
    visible_ = cols.index.visible.iter_range(start, end);
  }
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
    scan_->pos = start;
    scan_->end = std::min(end, scan_->cols->len());
    if (start >= scan_->end) return std::nullopt;
    const auto vis = scan_->judge(start);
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
