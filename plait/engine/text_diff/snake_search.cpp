#include "plait/engine/text_diff/snake_search.h"

#include <algorithm>
#include <cstdlib>

#include "strata/check.h"

namespace plait::text_diff {

namespace {

// The furthest point of the last full round's diagonals, strictly inside the n by m part; a
// front from the end counts its points from the end.
std::optional<GridPoint> furthest(const V& front, std::ptrdiff_t last, std::ptrdiff_t n, std::ptrdiff_t m) {
  std::optional<GridPoint> best;
  std::ptrdiff_t best_sum = 0;
  for (std::ptrdiff_t k = last; k >= -last; k -= 2) {
    const std::ptrdiff_t x = front[k], y = x - k;
    if (x < 0 || x > n || y < 0 || y > m || x + y >= n + m || x + y <= best_sum) continue;
    best_sum = x + y;
    best = GridPoint{static_cast<std::size_t>(x), static_cast<std::size_t>(y)};
  }
  return best;
}

}  // namespace

// The fronts are only seeded at diagonal 1, never cleared: every entry a round reads was
// written earlier in the same search. A snake stops where the steps run out: its point is then
// nearer than the furthest, still one a script reaches with as many edits.
SnakeSearch search_middle_snake(Ids o, UnitRange orange, Ids n_units, UnitRange nrange, V& fwd, V& bwd,
                                std::size_t max_rounds, std::size_t& steps) {
  const std::size_t os = orange.start, ns = nrange.start;
  const auto n = static_cast<std::ptrdiff_t>(orange.len());
  const auto m = static_cast<std::ptrdiff_t>(nrange.len());
  const std::ptrdiff_t delta = n - m;
  const bool odd = (delta & 1) != 0;
  const auto rounds =
      static_cast<std::ptrdiff_t>(std::min(max_d(static_cast<std::size_t>(n), static_cast<std::size_t>(m)), max_rounds));
  STRATA_CHECK(fwd.size() >= 2 * static_cast<std::size_t>(rounds) + 2 &&
                   bwd.size() >= 2 * static_cast<std::size_t>(rounds) + 2,
               "diff fronts smaller than the search");
  // A split at a corner of the part would cut nothing off.
  const auto inside = [&](std::size_t x, std::size_t y) -> std::optional<SnakeSearch> {
    if ((x == os && y == ns) || (x == orange.end && y == nrange.end)) return std::nullopt;
    SnakeSearch found;
    found.split = GridPoint{x, y};
    return found;
  };
  STRATA_CHECK(orange.start <= orange.end && orange.end <= o.size() && nrange.start <= nrange.end &&
                   nrange.end <= n_units.size(),
               "range beyond its sequence");
  // Rounds read and write diagonals -rounds..rounds only, and snakes stay within the part:
  // checked here once, the loops below go unchecked.
  std::ptrdiff_t* const f = fwd.diagonals(std::max<std::ptrdiff_t>(rounds, 1));
  std::ptrdiff_t* const b = bwd.diagonals(std::max<std::ptrdiff_t>(rounds, 1));
  const UnitId* const old_ids = o.data();
  const UnitId* const new_ids = n_units.data();
  f[1] = 0;
  b[1] = 0;
  std::ptrdiff_t done = 0;
  for (std::ptrdiff_t d = 0; d < rounds; ++d) {
    // Both fronts visit d + 1 diagonals this round.
    const auto round = 2 * static_cast<std::size_t>(d + 1);
    if (steps < round) break;
    steps -= round;
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      std::ptrdiff_t x = (k == -d || (k != d && f[k - 1] < f[k + 1])) ? f[k + 1] : f[k - 1] + 1;
      const std::ptrdiff_t y = x - k;
      const std::ptrdiff_t x0 = x, y0 = y;
      if (x < n && y >= 0 && y < m) {
        const std::size_t len = std::min({static_cast<std::size_t>(n - x), steps, static_cast<std::size_t>(m - y)});
        const UnitId* const a = old_ids + os + static_cast<std::size_t>(x);
        const UnitId* const c = new_ids + ns + static_cast<std::size_t>(y);
        std::size_t snake = 0;
        while (snake < len && a[snake] == c[snake]) ++snake;
        steps -= snake;
        x += static_cast<std::ptrdiff_t>(snake);
      }
      f[k] = x;
      if (odd && std::abs(k - delta) <= d - 1 && f[k] + b[-(k - delta)] >= n) {
        if (auto found = inside(os + static_cast<std::size_t>(x0), ns + static_cast<std::size_t>(y0)))
          return *found;
      }
    }
    for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
      std::ptrdiff_t x = (k == -d || (k != d && b[k - 1] < b[k + 1])) ? b[k + 1] : b[k - 1] + 1;
      std::ptrdiff_t y = x - k;
      if (x < n && y >= 0 && y < m) {
        const std::size_t len = std::min({static_cast<std::size_t>(n - x), steps, static_cast<std::size_t>(m - y)});
        // Read back from just before the old and the new ends of the snake.
        const UnitId* const a = old_ids + os + static_cast<std::size_t>(n - x);
        const UnitId* const c = new_ids + ns + static_cast<std::size_t>(m - y);
        std::size_t snake = 0;
        while (snake < len && *(a - 1 - snake) == *(c - 1 - snake)) ++snake;
        steps -= snake;
        x += static_cast<std::ptrdiff_t>(snake);
        y += static_cast<std::ptrdiff_t>(snake);
      }
      b[k] = x;
      if (!odd && std::abs(k - delta) <= d && b[k] + f[-(k - delta)] >= n) {
        if (auto found = inside(os + static_cast<std::size_t>(n - x), ns + static_cast<std::size_t>(m - y)))
          return *found;
      }
    }
    done = d + 1;
  }
  if (done == 0) return {};
  SnakeSearch stopped;
  if (const auto ahead = furthest(fwd, done - 1, n, m)) stopped.forward = GridPoint{os + ahead->x, ns + ahead->y};
  if (const auto back = furthest(bwd, done - 1, n, m))
    stopped.backward = GridPoint{orange.end - back->x, nrange.end - back->y};
  return stopped;
}

}  // namespace plait::text_diff
