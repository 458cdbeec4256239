/*
 * Searches a delta column by arithmetic on whole runs, a run being a count of items that share one
 * step. DeltaRunWalk describes each run by position, count, step and last value; the two searches
 * solve that for the matching offsets and keep them as the half-open interval match_start_ to
 * match_end_. Their next() hands out one position of that interval per call and pulls another run
 * only once it is empty.
 */
#include "plait/engine/columnar/delta_search.h"

#include <algorithm>

namespace plait::columnar {

namespace {
// Computes a - n * d modulo 2^64. Unsigned arithmetic is used because signed overflow would be
// undefined. With a = 10, n = 3 and d = -2 the result is 16.
std::int64_t wrap_sub_mul(std::int64_t a, std::uint64_t n, std::int64_t d) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) -
                                   n * static_cast<std::uint64_t>(d));
}
}  // namespace

DeltaRunWalk::DeltaRunWalk(const DeltaColumn& column, std::uint64_t start, std::uint64_t end)
    : iter_(column.iter_range(start, end)) {}

std::optional<DeltaRunWalk::DeltaRun> DeltaRunWalk::next() {
  // Must be read before next_run() moves the iterator on.
  const std::uint64_t first = iter_.pos;
  auto run = iter_.next_run();
  if (!run) return std::nullopt;
  DeltaRun out{first, run->count, run->value, 0};
  if (run->value) {
    // The cursor stands after the whole stored run; a run clipped at the range's end leaves
    // its rest pending, and the last item handed out lies that many steps earlier.
    const std::uint64_t rest = iter_.run ? iter_.run->count : 0;
    // With the cursor at 50, a step of 5 and 3 items pending, the last item handed out is 50 - 3 *
    // 5 = 35.
    out.last = wrap_sub_mul(iter_.slab.cursor.abs, rest, *run->value);
  }
  return out;
}

FindByValue::FindByValue(const DeltaColumn& column, std::optional<std::int64_t> target)
    : FindByValue(column, 0, column.len(), target) {}

FindByValue::FindByValue(const DeltaColumn& column, std::uint64_t start, std::uint64_t end,
                         std::optional<std::int64_t> target)
    : walk_(column, start, end), target_(target) {}

std::optional<std::uint64_t> FindByValue::next() {
  while (match_start_ >= match_end_) {
    auto run = walk_.next();
    if (!run) return std::nullopt;
    std::uint64_t from = 0, to = 0;
    if (!target_) {
      if (!run->step) to = run->count;
    } else if (run->step) {
      const std::int64_t d = *run->step;
      // A zero step repeats one value, so the run matches whole or not at all. Handling it here
      // also keeps the modulus below from being zero.
      if (d == 0) {
        if (run->last == *target_) to = run->count;
      } else {
        const __int128 sign = d > 0 ? 1 : -1;
        // The difference of two 64-bit values, like the magnitude of the smallest step, may not
        // fit 64 signed bits, hence the 128-bit arithmetic. A negative r means the target lies
        // beyond the run's last value.
        const __int128 r = (static_cast<__int128>(run->last) - *target_) * sign;
        const __int128 m = d > 0 ? static_cast<__int128>(d) : -static_cast<__int128>(d);
        if (r >= 0 && r % m == 0 && r / m < static_cast<__int128>(run->count)) {
          // r / m counts steps back from the last item. For 10, 13, 16, 19 and target 13, r is 6
          // and r / m is 2, so from = 4 - 2 - 1 = 1.
          from = run->count - static_cast<std::uint64_t>(r / m) - 1;
          to = from + 1;
        }
      }
    }
    match_start_ = run->first_pos + from;
    match_end_ = run->first_pos + to;
  }
  return match_start_++;
}

FindByRange::FindByRange(const DeltaColumn& column, std::int64_t low, std::int64_t high)
    : FindByRange(column, 0, column.len(), low, high) {}

FindByRange::FindByRange(const DeltaColumn& column, std::uint64_t start, std::uint64_t end,
                         std::int64_t low, std::int64_t high)
    : walk_(column, start, end), low_(low), high_(high) {}

std::optional<std::uint64_t> FindByRange::next() {
  while (match_start_ >= match_end_) {
    auto run = walk_.next();
    if (!run) return std::nullopt;
    // Emptied first, so that either continue below leaves nothing to hand out and the loop asks
    // for another run.
    match_start_ = match_end_ = 0;
    if (!run->step) continue;
    const std::int64_t d = *run->step;
    // Steps back from the last value: last 19, step 3 and count 4 give 19 - 3 * 3 = 10.
    const std::int64_t first = wrap_sub_mul(run->last, run->count - 1, d);
    // Counts beyond the signed range cannot occur in a loaded column.
    const auto [a, b] = strata::_contains_range(first, d, static_cast<std::int64_t>(run->count),
                                                low_, high_);
    if (a >= b) continue;
    match_start_ = run->first_pos + static_cast<std::uint64_t>(a);
    match_end_ = run->first_pos + std::min<std::uint64_t>(static_cast<std::uint64_t>(b), run->count);
  }
  return match_start_++;
}

}  // namespace plait::columnar
