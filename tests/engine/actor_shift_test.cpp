/*
 * Checks two in-place rewrites of an actor column, one through a lookup table and one closing the
 * gap of a removed index, by flattening the column back into plain values.
 */
#include "plait/engine/op_set2/actor_shift.h"

#include <gtest/gtest.h>

namespace plait {
namespace {

using namespace plait::op_set2;
using A = std::optional<strata::ActorIdx>;

std::vector<A> values(const ActorColumn& col) {
  std::vector<A> out;
  // Each item is itself optional: an empty outer one ends the loop, an empty inner one is a null
  // row.
  auto it = col.iter();
  while (auto item = it.next()) out.push_back(*item);
  return out;
}

A a(std::uint32_t v) { return strata::ActorIdx{v}; }

TEST(ActorShift, RenumberAndDownKeepNullsAndRuns) {
  auto col = ActorColumn::from_values(std::vector<A>{a(2), a(2), a(2), a(0), a(1), a(1)});
  renumber_actor_indices(col, {1, 1, 4});  // 0 and 1 meet: their runs join
  EXPECT_EQ(values(col), (std::vector<A>{a(4), a(4), a(4), a(1), a(1), a(1)}));
  auto it = col.iter();
  int runs = 0;
  while (it.next_run()) ++runs;
  // Equal values alone would not show a split run; three runs went in.
  EXPECT_EQ(runs, 2);

  auto with_nulls = ActorColumn::from_values(std::vector<A>{a(1), A{}, a(6)});
  // Indices above 0 drop by one: 1 to 0, 6 to 5.
  shift_actor_indices_down(with_nulls, 0);
  EXPECT_EQ(values(with_nulls), (std::vector<A>{a(0), A{}, a(5)}));
  // No index exceeds 9, so nothing moves.
  shift_actor_indices_down(with_nulls, 9);
  EXPECT_EQ(values(with_nulls), (std::vector<A>{a(0), A{}, a(5)}));

  ActorColumn empty;
  renumber_actor_indices(empty, {});
  EXPECT_EQ(empty.len(), 0u);
}

TEST(ActorShiftDeathTest, DownOverAUsedActorStops) {
  auto col = ActorColumn::from_values(std::vector<A>{a(2)});
  // A row still holding the removed index 2 has no valid new number.
  EXPECT_DEATH(shift_actor_indices_down(col, 2), "cant rewrite - actor is present");
}

}  // namespace
}  // namespace plait
