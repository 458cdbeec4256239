// The document's readers: heads become clocks and reads go to the op set's readers (tested in
// doc_reader_test with op sets edited directly).
#include <gtest/gtest.h>

#include "plait/engine/plait.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/plait_writer.h"

namespace plait {
namespace {

// Checks the document's read calls at its edges: with nothing in it, at chosen heads, and after a
// run of commits. Heads passed to a read select the state it sees, so the diff test records the
// head after each applied change and compares neighbouring pairs. An absent key is a success
// holding nothing, while an object id whose actor the document has not met is an error.
TEST(PlaitReaders, NewDocumentReadsEmptyAndRejectsStrangeIds) {
  Plait doc;
  EXPECT_EQ(doc.hydrate(), hydrate::Value::map());
  EXPECT_EQ(doc.hydrate(std::vector<ChangeHash>{ChangeHash{}}), hydrate::Value::map());
  EXPECT_FALSE(doc.get_for(ExId(), Prop("k")).value());
  EXPECT_FALSE(doc.keys_for(ExId()).next());
  EXPECT_EQ(doc.length_for(ExId()), 0u);
  EXPECT_TRUE(doc.diff({}, {}).empty());
  const ExId stranger(1, ActorId(std::vector<std::uint8_t>{0x42}), 0);
  EXPECT_EQ(doc.exid_to_obj(stranger).error().message(), "invalid obj id `1@42`");
  EXPECT_EQ(doc.hydrate_obj(stranger).error().kind(), PlaitError::Kind::InvalidObjId);
  EXPECT_EQ(doc.clock_at({}).size(), 0u);
}

// Paths are read as of the after heads: an object removed later still has its path there.
TEST(PlaitReaders, DiffReadsPathsAsOfTheAfterHeads) {
  Plait doc = Plait().with_actor(test::actor_n(1));
  std::vector<ChangeHash> heads;
  // ASSERT_TRUE needs a void function, so the head goes out through the captured vector, not a
  // return value.
  const auto take = [&](test::PlaitWriter& w) {
    auto quiet = patches::PatchLog::inactive();
    ASSERT_TRUE(doc.apply_changes_log_patches({w.finish()}, quiet));
    heads.push_back(doc.get_heads().at(0));
  };
  test::PlaitWriter make(doc);
  const auto made = make.put(ObjId::root(), "m", {}, op_set2::Action::MakeMap);
  take(make);
  test::PlaitWriter fill(doc);
  // `made` came from the first writer, so this one resolves it before using it as a target.
  fill.put(fill.resolve(made), "x", ScalarValue::int_(1));
  take(fill);
  test::PlaitWriter remove(doc);
  remove.put(ObjId::root(), "m", {}, op_set2::Action::Delete);
  take(remove);

  // The document now stands at heads[2], where "m" is deleted; read there, the patch for "x" would
  // lose its one-step path.
  const auto ps = doc.diff(std::vector<ChangeHash>{heads[0]}, std::vector<ChangeHash>{heads[1]});
  ASSERT_EQ(ps.size(), 1u);
  ASSERT_EQ(ps[0].path.size(), 1u);
  EXPECT_EQ(ps[0].path[0].second, Prop("m"));
  // Deleting "m" gives one patch.
  EXPECT_TRUE(doc.diff(std::vector<ChangeHash>{heads[1]}, std::vector<ChangeHash>{heads[2]}).size() == 1u);
}

TEST(PlaitReaders, ChangesSinceHeadsAndTheLastLocalOne) {
  Plait doc;
  EXPECT_FALSE(doc.get_last_local_change());
  const ChangeHash first = doc.empty_commit({});
  const ChangeHash second = doc.empty_commit({std::string("two"), 2});
  ASSERT_TRUE(doc.get_last_local_change());
  EXPECT_EQ(doc.get_last_local_change()->hash(), second);
  auto hashes = [](const std::vector<change::Change>& cs) {
    std::vector<ChangeHash> out;
    for (const auto& c : cs) out.push_back(c.hash());
    return out;
  };
  EXPECT_EQ(hashes(doc.get_changes({})), (std::vector<ChangeHash>{first, second}));
  // The given heads are excluded from the result, leaving just the second commit.
  EXPECT_EQ(hashes(doc.get_changes(std::vector<ChangeHash>{first})), std::vector<ChangeHash>{second});
  EXPECT_TRUE(doc.get_changes(doc.get_heads()).empty());
}

}  // namespace
}  // namespace plait
