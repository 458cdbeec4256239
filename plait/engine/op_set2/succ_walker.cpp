#include "plait/engine/op_set2/succ_walker.h"

#include "strata/check.h"

namespace plait::op_set2 {

SuccWalker::SuccWalker(const Columns& cols, std::uint32_t start, std::uint32_t end)
    : entries_(cols.succ_ctr.find_by_range(start, end)), count_(cols.succ_count.iter()) {}

std::optional<std::uint64_t> SuccWalker::next() {
  while (true) {
    if (!peeked_) peeked_ = entries_.next();
    if (!peeked_) return std::nullopt;
    const std::uint64_t d = *peeked_;
    if (d < mark_) {  // an entry of the row answered last
      peeked_.reset();
      continue;
    }
    // The count cursor stands at weight mark_; passing d - mark_ more lands on the row whose
    // entries hold d.
    count_.advance_acc(d - mark_);
    const std::uint64_t row = count_.pos;
    const auto count = count_.next();
    STRATA_CHECK(count.has_value(), "successor entry beyond the rows");
    mark_ = count_.acc();
    return row;
  }
}

}  // namespace plait::op_set2
