/*
 * Numbers the units of two ranges through one shared table, and counts the leading or trailing
 * numbers that two ranges have in common.
 */
#include "plait/engine/text_diff/unit_ids.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "strata/check.h"

namespace plait::text_diff {

namespace {

class Numbering {
 public:
  // One-byte units and CR LF return before the table is touched, so its size, read before the
  // insertion, gives the next free number: é, a, é yield 257, 97, 257.
  UnitId operator()(std::string_view unit) {
    if (unit.size() == 1) return static_cast<unsigned char>(unit[0]);
    if (unit == "\r\n") return 256;
    return ids_.try_emplace(unit, static_cast<UnitId>(257 + ids_.size())).first->second;
  }

 private:
  // The keys view the units' bytes without copying them, so those bytes must outlive the table.
  std::unordered_map<std::string_view, UnitId> ids_;
};

void check(Ids ids, UnitRange range) {
  STRATA_CHECK(range.start <= range.end && range.end <= ids.size(), "range beyond its sequence");
}

}  // namespace

UnitIds number_units(const Units& o, UnitRange orange, const Units& n, UnitRange nrange) {
  STRATA_CHECK(orange.start <= orange.end && orange.end <= o.size() && nrange.start <= nrange.end &&
                   nrange.end <= n.size(),
               "range beyond its sequence");
  // Both sides share this table; with one each, different units could get the same number.
  Numbering number;
  UnitIds ids;
  ids.old_ids.reserve(orange.len());
  ids.new_ids.reserve(nrange.len());
  for (std::size_t i = orange.start; i < orange.end; ++i) ids.old_ids.push_back(number(o[i]));
  for (std::size_t i = nrange.start; i < nrange.end; ++i) ids.new_ids.push_back(number(n[i]));
  return ids;
}

std::size_t common_start(Ids a, UnitRange ar, Ids b, UnitRange br) {
  check(a, ar);
  check(b, br);
  const std::size_t len = std::min(ar.len(), br.len());
  std::size_t i = 0;
  while (i < len && a[ar.start + i] == b[br.start + i]) ++i;
  return i;
}

// Takes no account of a common start: for 97 97 against 97 both functions return 1, so the ranges
// must exclude the start if the two must not overlap.
std::size_t common_end(Ids a, UnitRange ar, Ids b, UnitRange br) {
  check(a, ar);
  check(b, br);
  const std::size_t len = std::min(ar.len(), br.len());
  std::size_t i = 0;
  while (i < len && a[ar.end - 1 - i] == b[br.end - 1 - i]) ++i;
  return i;
}

}  // namespace plait::text_diff
