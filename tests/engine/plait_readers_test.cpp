// The document's readers: heads become clocks and reads go to the op set's readers (tested in
// doc_reader_test with op sets edited directly).
#include <gtest/gtest.h>

#include "plait/engine/plait.h"

namespace plait {
namespace {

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
  EXPECT_EQ(hashes(doc.get_changes(std::vector<ChangeHash>{first})), std::vector<ChangeHash>{second});
  EXPECT_TRUE(doc.get_changes(doc.get_heads()).empty());
}

}  // namespace
}  // namespace plait
