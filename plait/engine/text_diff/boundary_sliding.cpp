#include "plait/engine/text_diff/boundary_sliding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "plait/engine/text_diff/utils.h"
#include "plait/engine/text_diff/word_widening.h"

namespace plait::text_diff {

namespace {

bool space(std::string_view unit) {
  if (unit.empty()) return false;
  const auto first = static_cast<unsigned char>(unit[0]);
  if (first < 0x80) return first == ' ' || first == '\t' || first == '\f' || first == '\v';
  std::int32_t at = 0;
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(unit.data()), at, static_cast<std::int32_t>(unit.size()), c);
  return c >= 0 && u_isUWhiteSpace(c);
}

// How well a change's edge falls between units[at - 1] and units[at].
int edge_score(const Units& units, std::size_t at, TextEdges edges) {
  const bool first = at == 0, last = at == units.size();
  if (first ? edges.line_begin : breaks_line(units[at - 1])) return 4;
  if (last && edges.line_end) return 4;
  if (!last && breaks_line(units[at])) return 3;
  if ((!first && space(units[at - 1])) || (!last && space(units[at]))) return 2;
  if (first ? edges.begin : !joins_words(units[at - 1])) return 1;
  if (last ? edges.end : !joins_words(units[at])) return 1;
  return 0;
}

// Moves the units [start, start + len) that one side alone holds between lo and hi (the units
// around them kept): returns the start where its edges score best.
std::size_t best_start(const Units& units, std::size_t start, std::size_t len, std::size_t lo, std::size_t hi,
                       TextEdges edges) {
  std::size_t left = start, right = start;
  while (left > lo && units[left - 1] == units[left - 1 + len]) --left;
  while (right + len < hi && units[right] == units[right + len]) ++right;
  std::size_t best = start;
  int best_score = -1;
  for (std::size_t at = left; at <= right; ++at) {
    const int score = edge_score(units, at, edges) + edge_score(units, at + len, edges);
    if (score >= best_score) {
      best = at;
      best_score = score;
    }
  }
  return best;
}

}  // namespace

void slide_to_boundaries(std::vector<Change>& changes, const Units& old_units, const Units& new_units,
                         TextEdges edges) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Change& c = changes[i];
    if ((c.old_len == 0) == (c.new_len == 0)) continue;
    // At least one unit stays kept on each side between this change and its neighbours.
    const Change* before = i > 0 ? &changes[i - 1] : nullptr;
    const Change* after = i + 1 < changes.size() ? &changes[i + 1] : nullptr;
    // An insertion moves through the new text, a deletion through the old; both sides move
    // alike, since the units around the change are kept one for one.
    const bool inserts = c.new_len > 0;
    const Units& units = inserts ? new_units : old_units;
    const auto start_of = [inserts](const Change& x) { return inserts ? x.new_start : x.old_start; };
    const auto end_of = [inserts](const Change& x) { return inserts ? x.new_end() : x.old_end(); };
    const std::size_t lo = before ? end_of(*before) + 1 : 0;
    const std::size_t hi = after ? start_of(*after) - 1 : units.size();
    const std::size_t from = start_of(c), len = inserts ? c.new_len : c.old_len;
    if (lo > from || hi < from + len) continue;
    const std::size_t to = best_start(units, from, len, lo, hi, edges);
    c.old_start = c.old_start + to - from;
    c.new_start = c.new_start + to - from;
  }
}

}  // namespace plait::text_diff
