/*
 * Each stream tells how many hidden rows lie before its next shown one. merge() emits the nearer
 * row and keeps the farther stream's distance in pending_, while mode_ records whose it is, so
 * next() pulls only from a stream whose last row was used.
 */
#include "plait/engine/iter/diff_skipper.h"

namespace plait::iter {

DiffSkipper::DiffSkipper(const op_set2::Columns& cols, const ViewClocks& clocks,
                         std::uint64_t start, std::uint64_t end) {
  if (!clocks.is_diff()) {
    mode_ = Mode::Single;
    after_ = op_set2::VisIter(cols, clocks.after(), start, end);
    return;
  }
  before_ = op_set2::VisIter(cols, clocks.before(), start, end);
  after_ = op_set2::VisIter(cols, clocks.after(), start, end);
}

DiffSkipper::DiffSkipper(op_set2::VisIter before, op_set2::VisIter after)
    : before_(std::move(before)), after_(std::move(after)) {}

SkipStep DiffSkipper::merge(std::uint64_t b, std::uint64_t c) {
  if (b < c) {
    mode_ = Mode::AfterPending;
    // With b = 2 and c = 5 the step is (Before, 2). That uses up three rows, leaving the after
    // stream's row 5 - 2 - 1 = 2 rows ahead.
    pending_ = c - b - 1;
    return {VisTag::Before, b};
  }
  if (c < b) {
    mode_ = Mode::BeforePending;
    pending_ = b - c - 1;
    return {VisTag::After, c};
  }
  mode_ = Mode::Level;
  pending_ = 0;
  return {VisTag::Both, b};
}

SkipStep DiffSkipper::next() {
  switch (mode_) {
    case Mode::Single:
      return {VisTag::After, after_.next()};
    case Mode::BeforePending: {
      const std::uint64_t b = pending_;
      return merge(b, after_.next());
    }
    case Mode::AfterPending: {
      const std::uint64_t c = pending_;
      return merge(before_.next(), c);
    }
    case Mode::Level:
      break;
  }
  const std::uint64_t b = before_.next();
  return merge(b, after_.next());
}

std::optional<SkipStep> DiffSkipper::shift_next(std::uint64_t start, std::uint64_t end) {
  if (mode_ == Mode::Single) {
    const auto c = after_.shift_next(start, end);
    if (!c) return std::nullopt;
    return SkipStep{VisTag::After, *c};
  }
  // Both streams move before either result is checked, which keeps them on the same range.
  const auto b = before_.shift_next(start, end);
  const auto c = after_.shift_next(start, end);
  if (!b || !c) {
    mode_ = Mode::Level;
    pending_ = 0;
    return std::nullopt;
  }
  return merge(*b, *c);
}

}  // namespace plait::iter
