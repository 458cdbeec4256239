#include "plait/engine/text_diff/myers.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "strata/check.h"

namespace plait::text_diff {

namespace {

#define PLAIT_TRY(expr)              \
  do {                               \
    if (auto r_ = (expr); !r_) return r_; \
  } while (false)

struct Split {
  std::size_t x, y;
};

// The point where a shortest script crosses the middle of its edit distance, searched from
// both ends at once. The fronts are only seeded at diagonal 1, never cleared: every entry a
// round reads was written earlier in the same search.
// No split once the search has used up its budget: the caller then replaces the part whole.
std::optional<Split> middle_snake(const Units& o, UnitRange orange, const Units& n_units, UnitRange nrange,
                                  V& fwd, V& bwd, std::size_t& budget) {
  const std::size_t os = orange.start, ns = nrange.start;
  const auto n = static_cast<std::ptrdiff_t>(orange.end - os);
  const auto m = static_cast<std::ptrdiff_t>(nrange.end - ns);
  const std::ptrdiff_t delta = n - m;
  const bool odd = (delta & 1) != 0;
  fwd[1] = 0;
  bwd[1] = 0;
  const auto d_max = static_cast<std::ptrdiff_t>(max_d(static_cast<std::size_t>(n), static_cast<std::size_t>(m)));
  STRATA_CHECK(fwd.size() >= static_cast<std::size_t>(d_max) && bwd.size() >= static_cast<std::size_t>(d_max),
               "diff fronts smaller than the sub-problem");
  for (std::ptrdiff_t d = 0; d < d_max; ++d) {
    // Both fronts walk d + 1 diagonals this round.
    const auto round = 2 * static_cast<std::size_t>(d + 1);
    if (budget < round) {
      budget = 0;
      return std::nullopt;
    }
    budget -= round;
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      std::ptrdiff_t x = (k == -d || (k != d && fwd[k - 1] < fwd[k + 1])) ? fwd[k + 1] : fwd[k - 1] + 1;
      const std::ptrdiff_t y = x - k;
      const std::ptrdiff_t x0 = x, y0 = y;
      if (x < n && y >= 0 && y < m) {
        x += static_cast<std::ptrdiff_t>(prefix_match_len(o, os + x, orange.end, n_units, ns + y, nrange.end));
      }
      fwd[k] = x;
      if (odd && std::abs(k - delta) <= d - 1 && fwd[k] + bwd[-(k - delta)] >= n) {
        return Split{os + static_cast<std::size_t>(x0), ns + static_cast<std::size_t>(y0)};
      }
    }
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      std::ptrdiff_t x = (k == -d || (k != d && bwd[k - 1] < bwd[k + 1])) ? bwd[k + 1] : bwd[k - 1] + 1;
      std::ptrdiff_t y = x - k;
      if (x < n && y >= 0 && y < m) {
        const auto a = static_cast<std::ptrdiff_t>(suffix_match_len(o, os, os + static_cast<std::size_t>(n - x),
                                                                     n_units, ns, ns + static_cast<std::size_t>(m - y)));
        x += a;
        y += a;
      }
      bwd[k] = x;
      if (!odd && std::abs(k - delta) <= d && bwd[k] + fwd[-(k - delta)] >= n) {
        return Split{os + static_cast<std::size_t>(n - x), ns + static_cast<std::size_t>(m - y)};
      }
    }
  }
  return std::nullopt;
}

DiffResult myers_diff(DiffHook& hook, const Units& o, UnitRange orange, const Units& n_units, UnitRange nrange,
                      V& fwd, V& bwd, std::size_t& budget) {
  std::size_t os = orange.start, oe = orange.end, ns = nrange.start, ne = nrange.end;
  if (oe < os) oe = os;
  if (ne < ns) ne = ns;
  const std::size_t p = prefix_match_len(o, os, oe, n_units, ns, ne);
  if (p > 0) PLAIT_TRY(hook.equal(os, ns, p));
  os += p;
  ns += p;
  const std::size_t s = suffix_match_len(o, os, oe, n_units, ns, ne);
  oe -= s;
  ne -= s;
  if (os == oe && ns == ne) {
    // nothing in the middle
  } else if (ns == ne) {
    PLAIT_TRY(hook.remove(os, oe - os, ns));
  } else if (os == oe) {
    PLAIT_TRY(hook.insert(os, ns, ne - ns));
  } else if (auto split = middle_snake(o, {os, oe}, n_units, {ns, ne}, fwd, bwd, budget)) {
    PLAIT_TRY(myers_diff(hook, o, {os, split->x}, n_units, {ns, split->y}, fwd, bwd, budget));
    PLAIT_TRY(myers_diff(hook, o, {split->x, oe}, n_units, {split->y, ne}, fwd, bwd, budget));
  } else {
    // Over budget: the part is replaced whole, in the order the search itself reports.
    PLAIT_TRY(hook.insert(os, ns, ne - ns));
    PLAIT_TRY(hook.remove(os, oe - os, ne));
  }
  if (s > 0) PLAIT_TRY(hook.equal(oe, ne, s));
  return {};
}

#undef PLAIT_TRY

}  // namespace

std::size_t max_d(std::size_t n, std::size_t m) { return (n + m) - (n + m) / 2 + 1; }

std::size_t step_budget(std::size_t n, std::size_t m) {
  constexpr std::size_t least = 20'000'000, per_unit = 32;
  return std::max(least, per_unit * (n + m));
}

DiffResult myers_diff_start(DiffHook& hook, const Units& old_units, UnitRange old_range, const Units& new_units,
                            UnitRange new_range) {
  const std::size_t d = max_d(old_range.len(), new_range.len());
  V fwd(2 * d, static_cast<std::ptrdiff_t>(d));
  V bwd(2 * d, static_cast<std::ptrdiff_t>(d));
  std::size_t budget = step_budget(old_range.len(), new_range.len());
  return myers_diff(hook, old_units, old_range, new_units, new_range, fwd, bwd, budget);
}

}  // namespace plait::text_diff
