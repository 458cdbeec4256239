/*
 * Looks up the rows of many op ids in one pass: the ids are sorted, their distinct counters drive
 * a search of the counter column, and each hit's actor decides whether it is a wanted id. The
 * answer at i belongs to ids[i], and stays null when no row has that id.
 */
#include <algorithm>

#include "plait/engine/op_set2/op_set.h"

namespace plait::op_set2 {

std::vector<std::optional<std::uint64_t>> OpSet::find_op_ids(std::span<const OpId> ids) const {
  std::vector<std::optional<std::uint64_t>> rows(ids.size());
  if (ids.empty() || len() == 0) return rows;
  // The ids by counter and actor, so that a row's id finds its places by a search.
  struct Wanted {
    std::uint32_t counter;
    std::uint32_t actor;
    std::size_t at;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) wanted.push_back({ids[i].counter, ids[i].actor, i});
  const auto before = [](const Wanted& a, const Wanted& b) {
    return a.counter != b.counter ? a.counter < b.counter : a.actor < b.actor;
  };
  std::sort(wanted.begin(), wanted.end(), before);
  std::vector<std::int64_t> counters;
  std::size_t left = 0;  // distinct ids not found yet
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // Sorted input puts equal counters side by side: ids (5,1), (5,2), (5,2), (7,1) give counters
    // 5, 7 and left 3.
    if (counters.empty() || counters.back() != wanted[i].counter) counters.push_back(wanted[i].counter);
    if (i == 0 || before(wanted[i - 1], wanted[i])) ++left;
  }
  auto search = cols_.id_ctr.find_by_values(counters);
  auto actors = cols_.id_actor.iter_range(0, len());
  while (left > 0) {
    const auto match = search.next();
    if (!match) break;
    // This walk goes forward alongside the search, so it relies on matches coming in row order.
    actors.advance_to(match->pos);
    const auto actor = actors.next().value_or(std::nullopt);
    if (!actor) continue;
    const Wanted key{static_cast<std::uint32_t>(match->value), static_cast<std::uint32_t>(actor->value), 0};
    const auto [first, last] = std::equal_range(wanted.begin(), wanted.end(), key, before);
    if (first == last || rows[first->at]) continue;  // the first row with an id is its row
    // A repeated id fills all its places at once, yet counts once in left.
    for (auto it = first; it != last; ++it) rows[it->at] = match->pos;
    --left;
  }
  return rows;
}

}  // namespace plait::op_set2
