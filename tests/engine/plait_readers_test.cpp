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

}  // namespace
}  // namespace plait
