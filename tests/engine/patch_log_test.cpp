#include "plait/engine/patches/patch_log.h"

#include <gtest/gtest.h>

namespace plait::patches {
namespace {

const ObjId kObj{OpId{5, 1}};

TEST(PatchLog, AppendersPushOneEventEach) {
  PatchLog log;
  log.delete_seq(kObj, 4, 3);
  log.flag_conflict(kObj, Prop(std::size_t{2}));
  log.flag_conflict(kObj, Prop("k"));
  log.delete_map(kObj, "gone");
  log.increment_map(kObj, "n", -7, OpId{9, 0});
  log.increment_seq(kObj, 1, 2, OpId{10, 1});
  const auto& ev = log.events();
  ASSERT_EQ(ev.size(), 6u);
  for (const auto& [obj, e] : ev) EXPECT_EQ(obj, kObj);
  const auto& del = std::get<event::DeleteSeq>(ev[0].second.v);
  EXPECT_EQ(del.index, 4u);
  EXPECT_EQ(del.num, 3u);
  EXPECT_EQ(std::get<event::FlagConflictSeq>(ev[1].second.v).index, 2u);
  EXPECT_EQ(std::get<event::FlagConflictMap>(ev[2].second.v).key, "k");
  EXPECT_EQ(std::get<event::DeleteMap>(ev[3].second.v).key, "gone");
  const auto& inc = std::get<event::IncrementMap>(ev[4].second.v);
  EXPECT_EQ(inc.key, "n");
  EXPECT_EQ(inc.n, -7);
  EXPECT_EQ(inc.id, (OpId{9, 0}));
  EXPECT_EQ(std::get<event::IncrementSeq>(ev[5].second.v).id, (OpId{10, 1}));
}

TEST(PatchLogEvent, InsertActorRaisesIdsAtOrAboveTheIndex) {
  const Value v{ScalarValue::int_(1)};
  const PatchLogEvent at{event::PutMap{"k", v, OpId{3, 1}, false}};
  const PatchLogEvent below{event::Insert{0, v, OpId{3, 0}, false}};
  const PatchLogEvent above{event::IncrementSeq{0, 1, OpId{3, 4}}};
  const PatchLogEvent no_id{event::DeleteMap{"k"}};
  EXPECT_EQ(std::get<event::PutMap>(at.insert_actor(1).v).id, (OpId{3, 2}));
  EXPECT_EQ(std::get<event::Insert>(below.insert_actor(1).v).id, (OpId{3, 0}));
  EXPECT_EQ(std::get<event::IncrementSeq>(above.insert_actor(1).v).id, (OpId{3, 5}));
  EXPECT_EQ(std::get<event::DeleteMap>(no_id.insert_actor(1).v).key, "k");
}

}  // namespace
}  // namespace plait::patches
