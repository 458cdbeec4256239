/*
 * Cuts both parts into hashed lines and counts each hash per side in one table. Old lines whose
 * hash came up once on each side are compared unit by unit with their new line, and
 * longest_ordered_run picks from the pairs.
 */
#include "plait/engine/text_diff/line_anchors.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace plait::text_diff {

namespace {

struct Line {
  std::size_t start = 0;
  std::size_t len = 0;
  std::uint64_t hash = 0;
};

std::vector<Line> lines_of(Ids ids, UnitRange range, bool units_are_lines) {
  constexpr std::uint64_t seed = 0xcbf29ce484222325, prime = 0x100000001b3;
  std::vector<Line> lines;
  std::uint64_t h = seed;
  std::size_t start = range.start;
  for (std::size_t i = range.start; i < range.end; ++i) {
    h = (h ^ ids[i]) * prime;
    // The last test closes a line that has no break at the end of the range: units [10, 15) with a
    // break at 12 give lines of 3 and 2 units.
    if (units_are_lines || ends_line(ids[i]) || i + 1 == range.end) {
      lines.push_back({start, i + 1 - start, h});
      start = i + 1;
      h = seed;
    }
  }
  return lines;
}

bool same_line(Ids o, const Line& a, Ids n, const Line& b) {
  // Lengths go first, as std::equal reads as many units from b as a holds.
  return a.len == b.len && std::equal(o.begin() + static_cast<std::ptrdiff_t>(a.start),
                                      o.begin() + static_cast<std::ptrdiff_t>(a.start + a.len),
                                      n.begin() + static_cast<std::ptrdiff_t>(b.start));
}

}  // namespace

std::vector<Anchor> unique_line_anchors(Ids o, UnitRange orange, Ids n, UnitRange nrange, std::size_t& steps,
                                        bool units_are_lines) {
  const std::size_t cost = orange.len() + nrange.len();
  // Tested before the subtraction, which would wrap round below zero.
  if (steps < cost) return {};
  steps -= cost;
  const std::vector<Line> old_lines = lines_of(o, orange, units_are_lines),
                          new_lines = lines_of(n, nrange, units_are_lines);
  struct Seen {
    std::uint32_t in_old = 0, in_new = 0;
    std::size_t old_line = 0, new_line = 0;
  };
  std::unordered_map<std::uint64_t, Seen> seen;
  seen.reserve(old_lines.size() + new_lines.size());
  for (std::size_t i = 0; i < old_lines.size(); ++i) {
    Seen& s = seen[old_lines[i].hash];
    // Two stands for any higher count, since only "once" matters below.
    s.in_old = std::min<std::uint32_t>(s.in_old + 1, 2);
    s.old_line = i;
  }
  for (std::size_t i = 0; i < new_lines.size(); ++i) {
    Seen& s = seen[new_lines[i].hash];
    s.in_new = std::min<std::uint32_t>(s.in_new + 1, 2);
    // A repeat overwrites this, but it is read only when in_new is 1, so it then names the sole
    // line.
    s.new_line = i;
  }
  // Lines once on each side, in old order; a hash shared by two different lines pairs nothing.
  std::vector<Anchor> pairs;
  for (const Line& line : old_lines) {
    // The first loop entered the hash of every old line, so at() finds it.
    const Seen& s = seen.at(line.hash);
    if (s.in_old != 1 || s.in_new != 1) continue;
    const Line& other = new_lines[s.new_line];
    if (same_line(o, line, n, other)) pairs.push_back({line.start, other.start, line.len});
  }
  return longest_ordered_run(pairs);
}

}  // namespace plait::text_diff
