#include "plait/engine/op_set/mark_index.h"

#include <gtest/gtest.h>

namespace plait {
namespace {

const IdOrder kByIndex = IdOrder::by_index();

using strata::MarkIndexValue;

MarkData bold() { return {"bold", ScalarValue::boolean(true)}; }

std::vector<OpId> keys(const MarkMap& marks) {
  std::vector<OpId> out;
  for (const auto& [id, _] : marks) out.push_back(id);
  return out;
}

TEST(MarkIndexValue, PackedForm) {
  EXPECT_EQ((MarkIndexValue{MarkIndexValue::Kind::Start, 5, 0}.packed()), 5);
  EXPECT_EQ((MarkIndexValue{MarkIndexValue::Kind::End, 5, 0}.packed()), -5);
  EXPECT_EQ((MarkIndexValue{MarkIndexValue::Kind::Start, 1, 2}.packed()), 8589934593);
}

// Rows: a begin at 10, then many distinct entries so the column spans several slabs, then the
// end at row 400. Actor indexes are 0 and 1, raised by shift.
MarkIndexColumn long_column(std::uint32_t shift = 0) {
  MarkIndexColumn col;
  std::vector<std::optional<MarkIndexEntry>> rows(500);
  rows[10] = MarkIndexEntry::start(OpId{3, 1 + shift}, bold());
  for (std::uint32_t i = 20; i < 380; i += 2)
    rows[i] = MarkIndexEntry::start(OpId{1000 + i, shift}, {"m" + std::to_string(i), {}});
  for (std::uint32_t i = 21; i < 381; i += 2) rows[i] = MarkIndexEntry::end(OpId{999 + i, shift});
  rows[400] = MarkIndexEntry::end(OpId{3, 1 + shift});
  col.splice(0, rows);
  return col;
}

TEST(MarkIndexColumn, OpenMarksAcrossSlabs) {
  auto col = long_column();
  ASSERT_GT(col.data().slabs().len(), 3u);
  EXPECT_TRUE(col.marks_at(9, kByIndex).empty());
  EXPECT_EQ(keys(col.marks_at(10, kByIndex)), (std::vector<OpId>{{3, 1}}));
  EXPECT_EQ(keys(col.marks_at(251, kByIndex)), (std::vector<OpId>{{3, 1}}));
  EXPECT_EQ(keys(col.marks_at(20, kByIndex)), (std::vector<OpId>{{3, 1}, {1020, 0}}));
  EXPECT_EQ(col.marks_at(399, kByIndex).at(OpId{3, 1}), bold());
  EXPECT_TRUE(col.marks_at(400, kByIndex).empty());
  EXPECT_TRUE(col.marks_at(499, kByIndex).empty());

  const auto clock = Clock::from_entries({5000, 2});
  EXPECT_TRUE(col.marks_at(251, kByIndex, &clock).empty());
}

TEST(MarkIndexColumn, SameSlabBeginAndEndCancelInTheWeight) {
  MarkIndexColumn col;
  col.splice(0, {MarkIndexEntry::start(OpId{1, 0}, bold()), std::nullopt,
                 MarkIndexEntry::end(OpId{1, 0})});
  const auto w = col.data().slabs().weight();
  EXPECT_EQ(w.pos, 3u);
  EXPECT_TRUE(w.start.empty());
  EXPECT_TRUE(w.end.empty());
  EXPECT_EQ(keys(col.marks_at(1, kByIndex)), (std::vector<OpId>{{1, 0}}));
}

// An end met before its begin does not close it: the begin stays open to the end of the
// column, in one slab and across slabs, as a walk of the rows finds.
TEST(MarkIndexColumn, AnEndBeforeItsBeginLeavesTheBeginOpen) {
  for (const std::uint32_t gap : {1u, 300u}) {
    MarkIndexColumn col;
    std::vector<std::optional<MarkIndexEntry>> rows(gap + 400);
    rows[5] = MarkIndexEntry::end(OpId{7, 0});
    rows[5 + gap] = MarkIndexEntry::start(OpId{7, 0}, bold());
    for (std::uint32_t i = 0; i < rows.size(); ++i)
      if (!rows[i] && i % 3 == 0) rows[i] = MarkIndexEntry::start(OpId{1000 + i, 1}, {"m", {}});
    col.splice(0, rows);
    for (const std::uint64_t at : {std::uint64_t{4}, std::uint64_t{5 + gap - 1}})
      EXPECT_FALSE(col.marks_at(at, kByIndex).contains(OpId{7, 0})) << gap << " at " << at;
    for (const std::uint64_t at : {std::uint64_t{5 + gap}, std::uint64_t{rows.size() - 1}})
      EXPECT_TRUE(col.marks_at(at, kByIndex).contains(OpId{7, 0})) << gap << " at " << at;
  }
}

TEST(MarkIndexColumn, ActorRemovalMovesIdsAndCacheKeys) {
  auto col = long_column(1);
  EXPECT_EQ(keys(col.marks_at(20, kByIndex)), (std::vector<OpId>{{3, 2}, {1020, 1}}));
  EXPECT_EQ(col.marks_at(251, kByIndex).at(OpId{3, 2}), bold());
  col.remove_actor(0);
  EXPECT_EQ(keys(col.marks_at(20, kByIndex)), (std::vector<OpId>{{3, 1}, {1020, 0}}));
  // A clock of the lowered table: it must test the begin's own actor.
  const auto clock = Clock::from_entries({0, 3});
  EXPECT_EQ(keys(col.marks_at(251, kByIndex, &clock)), (std::vector<OpId>{{3, 1}}));
}

}  // namespace
}  // namespace plait
