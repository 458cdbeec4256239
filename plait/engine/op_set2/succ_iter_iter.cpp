/*
 * Walks rows and their successor entries in step. The count cursor says how many entries a row
 * owns, while the actor, counter and increment cursors stand at the first entry of the row to be
 * read next. Whatever consumes a count must also pass that many entries, or later rows would
 * receive their neighbours' successors.
 */
#include "plait/engine/op_set2/succ_iter_iter.h"

#include "plait/engine/op_set2/next_item.h"
#include "strata/check.h"

namespace plait::op_set2 {

SuccIterIter::SuccIterIter(const Columns& cols, std::uint64_t start, std::uint64_t end)
    : count_(cols.succ_count.iter_range(start, end)) {
  // With counts 2, 0, 3 and start 2, the row's entries begin at entry 2. The entry ranges run to
  // the columns' ends, so shift_next can move the row end outward.
  const std::uint64_t first = cols.succ_count.acc_before(start);
  actor_ = cols.succ_actor.iter_range(first, cols.succ_actor.len());
  ctr_ = cols.succ_ctr.iter_range(first, cols.succ_ctr.len());
  incs_ = cols.index.inc.iter_range(first, cols.index.inc.len());
}

void SuccIterIter::skip_entries(std::uint64_t n) {
  if (n == 0) return;
  actor_.nth(n - 1);
  ctr_.nth(n - 1);
  incs_.nth(n - 1);
}

std::optional<SuccCursors> SuccIterIter::next() {
  const auto count = count_.next();
  if (!count || !*count) return std::nullopt;
  // Copied before the shared cursors move on, so the walk stays aligned however much of out is
  // read.
  SuccCursors out(actor_, ctr_, incs_, **count);
  skip_entries(**count);
  return out;
}

strata::expected<bool, ReadOpError> SuccIterIter::try_next_into(std::vector<SuccEntry>& out) {
  using K = ReadOpError::Kind;
  U64Column::Item count;
  if (!next_item(count_, count) || !count) return false;
  for (std::uint64_t k = 0; k < *count; ++k) {
    ActorColumn::Item actor;
    DeltaColumn::Item ctr;
    I64Column::Item inc;
    const bool has_actor = next_item(actor_, actor);
    const bool has_ctr = next_item(ctr_, ctr);
    next_item(incs_, inc);  // past the increments' end the entry stays null
    if (!has_actor || !has_ctr || !actor || !ctr)
      return strata::unexpected(ReadOpError{K::InvalidOpId, "missing actor or counter"});
    if (*ctr < 0) return strata::unexpected(ReadOpError{K::InvalidOpId, "negative counter"});
    // The counter is narrowed to 32 bits below, so a larger one must be refused first.
    if (*ctr > 0xFFFFFFFFll) return strata::unexpected(ReadOpError{K::InvalidOpId, "counter out of range"});
    out.push_back(SuccEntry{OpId{static_cast<std::uint32_t>(*ctr), actor->value}, inc});
  }
  return true;
}

void SuccIterIter::skip(std::uint64_t n) {
  if (n == 0) return;
  const auto before = count_.acc();
  count_.nth(n - 1);
  skip_entries(count_.acc() - before);
}

std::optional<SuccCursors> SuccIterIter::nth(std::uint64_t n) {
  skip(n);
  return next();
}

std::optional<SuccCursors> SuccIterIter::shift_next(std::uint64_t start, std::uint64_t end) {
  STRATA_CHECK(start >= count_.pos, "range.start >= self.pos");
  count_.max = end;
  if (start >= end) return std::nullopt;
  return nth(start - count_.pos);
}

}  // namespace plait::op_set2
