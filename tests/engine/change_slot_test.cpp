/*
 * Checks how the ops of one change are gathered into encoded columns. Ops are put in any order,
 * then finish yields either the columns or an error. The slot has two forms, a list for small
 * rooms and a writer for larger ones, and the tests run like ops through both, in rising and
 * falling order, with gaps and with repeats. The helpers share one layout that starts at op 10.
 */
#include "plait/engine/op_set2/change/change_slot.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/change/change_writer.h"
#include "tests/engine/test_bytes.h"

namespace plait::op_set2 {
namespace {

const std::vector<ActorId> kActors{ActorId(std::vector<std::uint8_t>{1}), ActorId(std::vector<std::uint8_t>{2})};

// Op i of a change by actor 0 starting at op 10: a list insert after the previous element,
// alternating with map puts that overwrite an op of actor 1.
ChangeOp op_at(std::uint32_t counter) {
  ChangeOp op;
  op.id = OpId{counter, 0};
  if (counter % 2 == 0) {
    op.obj = ObjId{OpId{1, 1}};
    // Even counters are the inserts, so the previous element is two back: op 12 follows op 10, and
    // op 10 goes at the head.
    op.key = counter == 10 ? ElemId::head() : ElemId{OpId{counter - 2, 0}};
    op.insert = true;
    op.value = ScalarValue::uint(counter);
  } else {
    op.key = std::string("key") + std::to_string(counter % 3);
    op.value = ScalarValue::str("v");
    // Naming actor 1 makes the change refer to an actor other than its author, which is why others
    // holds one entry in the finished slot.
    op.pred = {OpId{2, 1}};
  }
  return op;
}

ChangeMeta meta_for(std::uint64_t start, std::uint64_t room) {
  ChangeMeta m;
  m.seq = 1;
  m.start_op = start;
  // The last counter the room allows: start 10 with room 17 gives 26. Room 0 gives 9, one below
  // the start.
  m.max_op = start + room - 1;
  return m;
}

FinishedSlot fill(std::uint64_t room, bool descending) {
  ChangeSlot slot(0, 1, 10, room, 0);
  for (std::uint64_t i = 0; i < room; ++i) {
    // Falling order puts the last counter first: with room 18 the ops go in as 27 down to 10.
    const std::uint64_t k = descending ? room - 1 - i : i;
    slot.put(op_at(static_cast<std::uint32_t>(10 + k)));
  }
  ActorMapper mapper;
  auto done = slot.finish(meta_for(10, room), mapper, kActors);
  EXPECT_TRUE(done) << done.error().message();
  // EXPECT_TRUE does not stop the run, so a failed finish returns an empty slot instead of reading
  // a missing value.
  return done ? std::move(*done) : FinishedSlot{};
}

TEST(ChangeSlot, ListAndWriterFormsWriteTheSameColumns) {
  EXPECT_TRUE(ChangeSlot(0, 1, 10, 17, 0).is_list());
  EXPECT_FALSE(ChangeSlot(0, 1, 10, 18, 0).is_list());
  const FinishedSlot seventeen = fill(17, false);
  EXPECT_EQ(seventeen.num_ops, 17u);
  for (std::uint64_t room : {17u, 18u, 40u}) {
    const FinishedSlot up = fill(room, false);
    const FinishedSlot down = fill(room, true);
    EXPECT_EQ(up.column_bytes, down.column_bytes) << room;
    EXPECT_EQ(up.num_ops, room);
    EXPECT_EQ(up.first_counter, std::optional<std::uint32_t>(10));
    ASSERT_EQ(up.others.size(), 1u);
    EXPECT_EQ(up.others[0], kActors[1]);
    EXPECT_TRUE(up.cols.expand.empty());
    EXPECT_FALSE(up.cols.insert.empty());
  }
  // The streaming writer of 18 ops writes what encoding the whole list at once writes.
  const FinishedSlot eighteen = fill(18, true);
  ActorMapper mapper(2);
  std::vector<ChangeOp> ops;
  for (std::uint32_t k = 10; k < 28; ++k) ops.push_back(op_at(k));
  // Actors are marked from all the ops before finish fixes the mapping, which to_stored_op then
  // uses.
  for (const auto& op : ops) mapper.mark_op(op);
  mapper.finish(0);
  std::vector<storage::StoredOp> stored;
  for (const auto& op : ops) stored.push_back(to_stored_op(op, mapper));
  std::vector<std::uint8_t> at_once;
  storage::encode_change_op_columns(stored, at_once);
  EXPECT_EQ(eighteen.column_bytes, at_once);
  EXPECT_EQ(test::to_hex({eighteen.column_bytes.begin() + static_cast<std::ptrdiff_t>(eighteen.cols.insert.start),
                          eighteen.column_bytes.begin() + static_cast<std::ptrdiff_t>(eighteen.cols.insert.end)}),
            // insert flags alternate true, false from op 10: a first run of 0 false, then 18 runs of 1
            "00 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01");
}

TEST(ChangeSlot, GapsAndRooms) {
  // A gap is allowed at the front alone. With room 4 from op 10, ops 12 and 13 give two ops
  // starting at 12, but a hole in the middle, a missing last op or no ops at all in a non-zero
  // room is an error.
  struct Case {
    const char* what;
    std::uint64_t room;
    std::vector<std::uint32_t> present;  // counters from 10
    std::optional<std::size_t> ops;      // none: MissingOps
    std::optional<std::uint32_t> first;
  } cases[] = {
      {"room 4, entries 2 and 3", 4, {12, 13}, 2, 12},
      {"room 3, entry 1 missing", 3, {10, 12}, std::nullopt, std::nullopt},
      {"room 2, nothing", 2, {}, std::nullopt, std::nullopt},
      {"room 0", 0, {}, 0, std::nullopt},
      {"room 20, leading gap", 20, {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}, 15, 15},
      {"room 20, inner gap", 20, {10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29},
       std::nullopt, std::nullopt},
      {"room 20, last missing", 20, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28},
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ChangeSlot slot(0, 1, 10, c.room, 0);
    for (auto k : c.present) slot.put(op_at(k));
    ActorMapper mapper;
    auto done = slot.finish(meta_for(10, c.room), mapper, kActors);
    if (!c.ops) {
      ASSERT_FALSE(done) << c.what;
      EXPECT_EQ(done.error().message(), "missing ops") << c.what;
      continue;
    }
    ASSERT_TRUE(done) << c.what << ": " << done.error().message();
    EXPECT_EQ(done->num_ops, *c.ops) << c.what;
    EXPECT_EQ(done->first_counter, c.first) << c.what;
    if (*c.ops == 0) {
      EXPECT_TRUE(done->column_bytes.empty()) << c.what;
    }
  }
}

TEST(ChangeSlot, AnOpTwiceOrAFinishTwiceIsAnError) {
  for (std::uint64_t room : {3u, 20u}) {
    ChangeSlot slot(0, 1, 10, room, 0);
    for (std::uint64_t k = 0; k < room; ++k) slot.put(op_at(static_cast<std::uint32_t>(10 + k)));
    slot.put(op_at(11));
    ActorMapper mapper;
    EXPECT_EQ(slot.finish(meta_for(10, room), mapper, kActors).error(), change_collector::Error::duplicate_op());
    // The first finish uses up the slot even though it fails, so the second no longer agrees with
    // the metadata's max op.
    EXPECT_EQ(slot.finish(meta_for(10, room), mapper, kActors).error().message(), "incorrect max op");
  }
  // Early ops waiting in a writer count too.
  ChangeSlot writer(0, 1, 10, 20, 0);
  writer.put(op_at(15));
  writer.put(op_at(15));
  ActorMapper mapper;
  // Ops 10 to 14 are missing too, yet the repeat is what gets reported.
  EXPECT_EQ(writer.finish(meta_for(10, 20), mapper, kActors).error(), change_collector::Error::duplicate_op());
}

}  // namespace
}  // namespace plait::op_set2
