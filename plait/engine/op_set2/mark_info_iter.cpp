/*
 * Walks the mark_name and expand columns in step and pairs what they hold for a row. Each read
 * moves both cursors by the same amount before it looks at either result, so a failed read cannot
 * leave one column a row behind the other.
 */
#include "plait/engine/op_set2/mark_info_iter.h"

#include "strata/check.h"

namespace plait::op_set2 {

MarkInfoIter::MarkInfoIter(const Columns& cols, std::uint64_t start, std::uint64_t end) {
  const auto [s, e] = cols.clamp(start, end);
  name_ = cols.mark_name.iter_range(s, e);
  expand_ = cols.expand.iter_range(s, e);
}

strata::expected<MarkInfo, ReadOpError> MarkInfoIter::try_next() {
  // Both columns move on, whatever either holds, so they stay on one row.
  auto expand = expand_.next();
  auto name = name_.next();
  if (!expand) return strata::unexpected(ReadOpError::missing("expand"));
  if (!name) return strata::unexpected(ReadOpError::missing("mark_name"));
  return MarkInfo{*name, expand->value_or(false)};
}

std::optional<MarkInfo> MarkInfoIter::next() {
  auto info = try_next();
  if (!info) return std::nullopt;
  return *info;
}

void MarkInfoIter::skip(std::uint64_t n) {
  if (n == 0) return;
  // nth(n - 1) also consumes the row it lands on, so skip(3) calls nth(2) and passes three rows.
  // For n of 0 the subtraction would wrap, hence the return above.
  expand_.nth(n - 1);
  name_.nth(n - 1);
}

std::optional<MarkInfo> MarkInfoIter::nth(std::uint64_t n) {
  skip(n);
  return next();
}

std::optional<MarkInfo> MarkInfoIter::shift_next(std::uint64_t start, std::uint64_t end) {
  auto expand = expand_.shift_next(start, end);
  auto name = name_.shift_next(start, end);
  if (!expand || !name) return std::nullopt;
  return MarkInfo{*name, expand->value_or(false)};
}

}  // namespace plait::op_set2
