/*
 * Checks the walk that groups neighbouring op rows of one object into stretches. One test compares
 * the stretches with the object of every row in a generated document; the other builds the actor
 * and counter columns by hand to see where the walk stops.
 */
#include "plait/engine/iter/iter_obj_ids.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_iter.h"
#include "tests/engine/random_views_doc.h"

namespace plait {
namespace {

using iter::IterObjIds;
using iter::ObjStretch;
using op_set2::ActorColumn;
using op_set2::Columns;
using op_set2::U64Column;
using A = std::optional<strata::ActorIdx>;
using C = std::optional<std::uint64_t>;

std::vector<ObjStretch> walk(const Columns& cols) {
  std::vector<ObjStretch> out;
  IterObjIds it(cols);
  while (auto s = it.next()) out.push_back(*s);
  // Asking again after the end must still give nothing.
  EXPECT_FALSE(it.next());
  return out;
}

TEST(IterObjIds, StretchesCoverEveryRowWithItsObject) {
  test::RandomViewsDoc doc(3);
  const auto& os = doc.d.os;
  const auto stretches = walk(os.cols());
  // row runs on from one stretch to the next, so each start matching it, and the last end matching
  // the op count, rules out gaps and overlaps.
  std::uint64_t row = 0;
  op_set2::OpIter rows(os.cols(), 0, os.len());
  for (const auto& s : stretches) {
    EXPECT_EQ(s.start, row);
    EXPECT_LT(s.start, s.end);
    for (; row < s.end; ++row) EXPECT_EQ(rows.next()->obj, s.obj) << "row " << row;
  }
  EXPECT_EQ(row, os.len());

  // Joined, the stretches are the objects: the root first, each once with its whole range.
  const auto objs = os.iter_objs();
  ASSERT_EQ(objs.size(), 4u);
  EXPECT_EQ(objs[0].first, ObjId::root());
  for (const auto& [obj, range] : objs) EXPECT_EQ(range, os.scope_to_obj(obj));
  EXPECT_TRUE(walk(Columns()).empty());
}

struct BrokenCase {
  const char* what;
  std::vector<A> actor;
  std::vector<C> ctr;
  std::vector<ObjStretch> want;  // what comes before the walk ends
};

// The walk ends before the first row whose actor and counter do not form an object id, and the
// stretches found so far stand. With actors none, 1, none and no counters, row 0 is the root and
// row 1 has an actor alone, so only rows 0 to 1 come out. When one column is shorter, the stretch
// ends where that column does.
TEST(IterObjIds, ColumnsThatDisagreeEndTheWalk) {
  const ObjId five{OpId{5, 1}};
  const std::vector<BrokenCase> cases = {
      {"root then an object", {A(), A(), A(strata::ActorIdx{1}), A(strata::ActorIdx{1})}, {C(), C(), C(5), C(5)},
       {{ObjId::root(), 0, 2}, {five, 2, 4}}},
      {"counter 0 reads as the root", {A(strata::ActorIdx{1})}, {C(0)}, {{ObjId::root(), 0, 1}}},
      {"actor without counter", {A(), A(strata::ActorIdx{1}), A()}, {C(), C(), C()}, {{ObjId::root(), 0, 1}}},
      {"counter without actor", {A(strata::ActorIdx{1}), A()}, {C(5), C(5)}, {{five, 0, 1}}},
      {"counter beyond 32 bits", {A(), A(strata::ActorIdx{1})}, {C(), C(1ull << 32)}, {{ObjId::root(), 0, 1}}},
      {"counter column shorter", {A(strata::ActorIdx{1}), A(strata::ActorIdx{1}), A(strata::ActorIdx{1})}, {C(5)}, {{five, 0, 1}}},
      {"actor column shorter", {A()}, {C(), C()}, {{ObjId::root(), 0, 1}}},
  };
  for (const auto& c : cases) {
    Columns cols;
    cols.obj_actor = ActorColumn::from_values(c.actor);
    cols.obj_ctr = U64Column::from_values(c.ctr);
    EXPECT_EQ(walk(cols), c.want) << c.what;
  }
}

}  // namespace
}  // namespace plait
