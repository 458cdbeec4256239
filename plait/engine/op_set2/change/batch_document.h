#pragma once
// BatchDocument: what taking in received changes needs of a document: its op set and queue,
// its change graph's answers, and the history and actor upkeep that keep the graph in step
// with the op set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "plait/engine/actor_id.h"
#include "plait/engine/change_hash.h"
#include "plait/engine/op_set2/change/change_queue.h"
#include "plait/engine/op_set2/op_set.h"
#include "plait/engine/storage/change.h"

namespace plait::op_set2 {

class BatchDocument {
 public:
  virtual ~BatchDocument() = default;

  virtual OpSet& op_set() = 0;
  virtual ChangeQueue& queue() = 0;

  virtual bool has_change(const ChangeHash& hash) const = 0;
  // The number of the actor's changes in the graph; 0 for an actor not in the table.
  virtual std::uint64_t actor_change_count(const ActorId& actor) const = 0;
  // The largest op counter of the actor's changes in the graph; 0 without one.
  virtual std::uint64_t actor_max_op(const ActorId& actor) const = 0;
  // The largest op counter of a change in the graph (start op - 1 without ops).
  virtual std::optional<std::uint64_t> max_op(const ChangeHash& hash) const = 0;

  // Actor table upkeep of the op set and whatever else the document keeps by actor index.
  // Actors (ascending, none in the table) added behind the others.
  virtual void insert_actors(std::span<const ActorId> added) = 0;
  virtual void remove_actor(std::size_t idx) = 0;
  // Removes every actor without a change in the graph.
  virtual void remove_unused_actors() = 0;
  // Records an applied change: max op, heads, change graph.
  virtual void add_to_history(const storage::Change& change) = 0;
};

}  // namespace plait::op_set2
