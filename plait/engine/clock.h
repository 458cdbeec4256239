#pragma once
// Clock: per actor index, the largest op counter a set of heads covers (0: none of that actor's
// ops). SeqClock has the same shape with seq numbers. Both follow the actor table: an actor
// inserted into or removed from the table is inserted into or removed from every clock.
// An actor index at or beyond the clock's length is a broken invariant.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "plait/engine/op_id.h"

namespace plait {

class Clock {
 public:
  Clock() = default;
  explicit Clock(std::size_t actors) : entries_(actors, 0) {}
  static Clock from_entries(std::vector<std::uint32_t> e) {
    Clock c;
    c.entries_ = std::move(e);
    return c;
  }

  std::size_t size() const { return entries_.size(); }
  std::uint32_t get(std::size_t actor) const;
  const std::vector<std::uint32_t>& entries() const { return entries_; }

  // True when the op's counter is at most its actor's entry.
  bool covers(const OpId& id) const;
  // Raises the actor's entry to counter when it is 0 or smaller; reports whether it changed.
  bool include(std::size_t actor, std::optional<std::uint32_t> counter);
  // Entry-wise maximum over the entries both clocks have; this clock keeps its length.
  void merge(const Clock& other);
  // Covers every op of the actor.
  void cover_actor(std::size_t actor);
  void insert_actor(std::size_t index);
  void remove_actor(std::size_t index);

  friend bool operator==(const Clock&, const Clock&) = default;

 private:
  std::vector<std::uint32_t> entries_;
};

// Seq numbers per actor index; the change graph's form of a clock.
using SeqClock = Clock;

}  // namespace plait
