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

std::vector<Line> lines_of(Ids ids, UnitRange range) {
  constexpr std::uint64_t seed = 0xcbf29ce484222325, prime = 0x100000001b3;
  std::vector<Line> lines;
  std::uint64_t h = seed;
  std::size_t start = range.start;
  for (std::size_t i = range.start; i < range.end; ++i) {
    h = (h ^ ids[i]) * prime;
    if (ends_line(ids[i]) || i + 1 == range.end) {
      lines.push_back({start, i + 1 - start, h});
      start = i + 1;
      h = seed;
    }
  }
  return lines;
}

bool same_line(Ids o, const Line& a, Ids n, const Line& b) {
  return a.len == b.len && std::equal(o.begin() + static_cast<std::ptrdiff_t>(a.start),
                                      o.begin() + static_cast<std::ptrdiff_t>(a.start + a.len),
                                      n.begin() + static_cast<std::ptrdiff_t>(b.start));
}

}  // namespace

std::vector<LineAnchor> unique_line_anchors(Ids o, UnitRange orange, Ids n, UnitRange nrange, std::size_t& steps) {
  const std::size_t cost = orange.len() + nrange.len();
  if (steps < cost) return {};
  steps -= cost;
  const std::vector<Line> old_lines = lines_of(o, orange), new_lines = lines_of(n, nrange);
  struct Seen {
    std::uint32_t in_old = 0, in_new = 0;
    std::size_t old_line = 0, new_line = 0;
  };
  std::unordered_map<std::uint64_t, Seen> seen;
  seen.reserve(old_lines.size() + new_lines.size());
  for (std::size_t i = 0; i < old_lines.size(); ++i) {
    Seen& s = seen[old_lines[i].hash];
    s.in_old = std::min<std::uint32_t>(s.in_old + 1, 2);
    s.old_line = i;
  }
  for (std::size_t i = 0; i < new_lines.size(); ++i) {
    Seen& s = seen[new_lines[i].hash];
    s.in_new = std::min<std::uint32_t>(s.in_new + 1, 2);
    s.new_line = i;
  }
  // Lines once on each side, in old order; a hash shared by two different lines pairs nothing.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const Line& line : old_lines) {
    const Seen& s = seen.at(line.hash);
    if (s.in_old == 1 && s.in_new == 1 && same_line(o, line, n, new_lines[s.new_line]))
      pairs.emplace_back(s.old_line, s.new_line);
  }
  // The longest run of pairs increasing in new order too (patience sorting): tails[l] is the
  // pair ending the best run of length l + 1 found so far, before[i] the pair ahead of i.
  std::vector<std::size_t> tails, before(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[i].second,
                                     [&](std::size_t t, std::size_t line) { return pairs[t].second < line; });
    before[i] = at == tails.begin() ? pairs.size() : *(at - 1);
    if (at == tails.end()) tails.push_back(i);
    else *at = i;
  }
  std::vector<LineAnchor> anchors(tails.size());
  for (std::size_t i = tails.empty() ? pairs.size() : tails.back(), l = tails.size(); l > 0; i = before[i]) {
    const Line &a = old_lines[pairs[i].first], &b = new_lines[pairs[i].second];
    anchors[--l] = {a.start, b.start, a.len};
  }
  return anchors;
}

}  // namespace plait::text_diff
