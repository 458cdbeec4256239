// Interface values written into an engine document and read back through the bridge's
// conversions.
#include <gtest/gtest.h>

#include "plait/bridge/expand_mark.h"
#include "plait/bridge/obj_id.h"
#include "plait/bridge/scalar_value.h"
#include "plait/engine/autocommit.h"

namespace inkslate::plait {
namespace {

using B = std::vector<std::uint8_t>;
using S = ScalarValue;

// Puts v at key k of the root and reads it back as an interface scalar.
ScalarValue roundTrip(::plait::AutoCommit& doc, const std::string& k, const ScalarValue& v) {
  auto e = bridge::to_engine(v);
  EXPECT_TRUE(e);
  EXPECT_TRUE(doc.put(::plait::ExId(), k, *e));
  auto got = doc.get(::plait::ExId(), k);
  EXPECT_TRUE(got && *got && (*got)->first.is_scalar());
  return bridge::from_engine((*got)->first.scalar());
}

TEST(EngineCrossing, ScalarsReadBackAsWritten) {
  ::plait::AutoCommit doc;
  EXPECT_EQ(roundTrip(doc, "c", S::Counter(7)), S::Counter(7));
  ASSERT_TRUE(doc.increment(::plait::ExId(), "c", 1));
  ASSERT_TRUE(doc.increment(::plait::ExId(), "c", 1));
  auto c = doc.get(::plait::ExId(), "c");
  EXPECT_EQ(bridge::from_engine((*c)->first.scalar()), S::Counter(9));

  EXPECT_EQ(roundTrip(doc, "t", S::Timestamp(Date{1.2345678})), S::Timestamp(Date{1.234}));
  EXPECT_EQ(roundTrip(doc, "u", S::Unknown(12, {1, 2, 3})), S::Unknown(12, {1, 2, 3}));

  // What was written survives a save and a load.
  auto loaded = ::plait::AutoCommit::load(doc.save());
  ASSERT_TRUE(loaded);
  auto u = loaded->get(::plait::ExId(), "u");
  ASSERT_TRUE(u && *u);
  EXPECT_EQ(bridge::from_engine((*u)->first.scalar()), S::Unknown(12, {1, 2, 3}));
}

TEST(EngineCrossing, AnObjectIdNamesItsCreatorAndCounter) {
  ::plait::AutoCommit doc;
  auto made = doc.put_object(::plait::ExId(), "m", ::plait::ObjType::Map);
  ASSERT_TRUE(made);
  const ObjId id = bridge::from_engine(*made);
  const auto actor = doc.get_actor().to_bytes();
  B want{0x10, static_cast<std::uint8_t>(actor.size())};
  want.insert(want.end(), actor.begin(), actor.end());
  want.insert(want.end(), {0x00, 0x01});
  EXPECT_EQ(id.bytes(), want);
  auto back = bridge::to_engine(id);
  ASSERT_TRUE(back);
  EXPECT_TRUE(doc.put(*back, "k", ::plait::ScalarValue::int_(1)));
}

TEST(EngineCrossing, ExpandModesReachTheEngineByName) {
  // "E" typed at the end and "S" at the start of a mark over "bc" in "abcd", giving "aSbcEd":
  // the mark covers what its mode lets join it.
  const struct {
    ExpandMark expand;
    std::uint64_t start, end;
  } cases[] = {{ExpandMark::before, 1, 4}, {ExpandMark::after, 2, 5},
               {ExpandMark::both, 1, 5},   {ExpandMark::none, 2, 4}};
  for (const auto& c : cases) {
    ::plait::AutoCommit doc;
    auto text = doc.put_object(::plait::ExId(), "t", ::plait::ObjType::Text);
    ASSERT_TRUE(text);
    ASSERT_TRUE(doc.splice_text(*text, 0, 0, "abcd"));
    ASSERT_TRUE(doc.mark(*text, {1, 3, "bold", ::plait::ScalarValue::boolean(true)},
                         bridge::to_engine(c.expand)));
    ASSERT_TRUE(doc.splice_text(*text, 3, 0, "E"));  // at the end
    ASSERT_TRUE(doc.splice_text(*text, 1, 0, "S"));  // at the start
    auto marks = doc.marks(*text);
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 1u) << static_cast<int>(c.expand);
    EXPECT_EQ(marks->front().start, c.start) << static_cast<int>(c.expand);
    EXPECT_EQ(marks->front().end, c.end) << static_cast<int>(c.expand);
  }
}

}  // namespace
}  // namespace inkslate::plait
