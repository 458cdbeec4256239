/*
 * Keeps one counter per actor, by position, and tells whether an op falls within it. Inserting or
 * removing an actor shifts the positions after it, so actor indices held elsewhere must be
 * renumbered to match.
 */
#include "plait/engine/clock.h"

#include <algorithm>
#include <limits>

#include "strata/check.h"

namespace plait {

std::uint32_t Clock::get(std::size_t actor) const {
  STRATA_CHECK(actor < entries_.size(), "actor index beyond the clock");
  return entries_[actor];
}

bool Clock::covers(const OpId& id) const { return id.counter <= get(id.actor); }

bool Clock::include(std::size_t actor, std::optional<std::uint32_t> counter) {
  if (!counter) return false;
  STRATA_CHECK(actor < entries_.size(), "actor index beyond the clock");
  auto& e = entries_[actor];
  // An entry still at 0 counts as changed even when the counter is 0.
  if (e == 0 || e < *counter) {
    e = *counter;
    return true;
  }
  return false;
}

void Clock::merge(const Clock& other) {
  // The size stays as it is: [3, 5] merged with [4, 1, 9] gives [4, 5].
  const std::size_t n = std::min(entries_.size(), other.entries_.size());
  for (std::size_t i = 0; i < n; ++i) entries_[i] = std::max(entries_[i], other.entries_[i]);
}

void Clock::cover_actor(std::size_t actor) {
  STRATA_CHECK(actor < entries_.size(), "actor index beyond the clock");
  // At the type's maximum, no later include or merge can change the entry.
  entries_[actor] = std::numeric_limits<std::uint32_t>::max();
}

void Clock::insert_actor(std::size_t index) {
  STRATA_CHECK(index <= entries_.size(), "actor index beyond the clock");
  entries_.insert(entries_.begin() + index, 0);
}

void Clock::remove_actor(std::size_t index) {
  STRATA_CHECK(index < entries_.size(), "actor index beyond the clock");
  entries_.erase(entries_.begin() + index);
}

}  // namespace plait
