#pragma once
// Renumbering one actor-index column: when the actor table loses an actor, and to write actor
// indexes in byte order. The column is rebuilt (runs of equal values join again); nulls stay
// null.

#include <cstdint>
#include <vector>

#include "plait/engine/op_set2/columns.h"

namespace plait::op_set2 {

// Every index above n shrinks by one; an index equal to n is a broken invariant ("cant rewrite
// - actor is present"): only actors without ops are removed.
void shift_actor_indices_down(ActorColumn& col, std::uint32_t n);
// Every index a becomes to[a] (to covers every index the column holds).
void renumber_actor_indices(ActorColumn& col, const std::vector<std::uint32_t>& to);

}  // namespace plait::op_set2
