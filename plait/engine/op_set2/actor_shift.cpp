/*
 * Both functions rebuild the whole column through a per-item mapping that passes nulls on and
 * checks an index before rewriting it.
 */
#include "plait/engine/op_set2/actor_shift.h"

#include "strata/check.h"

namespace plait::op_set2 {

void renumber_actor_indices(ActorColumn& col, const std::vector<std::uint32_t>& to) {
  col = ActorColumn::from_mapped(col, [&to](const ActorColumn::Item& a) {
    if (!a) return a;
    STRATA_CHECK(a->value < to.size(), "an actor index beyond the table");
    return ActorColumn::Item(strata::ActorIdx{to[a->value]});
  });
}

void shift_actor_indices_down(ActorColumn& col, std::uint32_t n) {
  col = ActorColumn::from_mapped(col, [n](const ActorColumn::Item& a) {
    if (!a) return a;
    // With n = 2, indexes 0 and 1 stay and 3 becomes 2, so a surviving 2 would merge with another
    // actor.
    STRATA_CHECK(a->value != n, "cant rewrite - actor is present");
    return a->value > n ? ActorColumn::Item(strata::ActorIdx{a->value - 1}) : a;
  });
}

}  // namespace plait::op_set2
