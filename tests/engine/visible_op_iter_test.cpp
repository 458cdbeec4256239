/*
 * Checks which ops an iterator yields from one object's rows, and what text is collected from
 * them. A driver writes the ops, the object's row range is looked up, and the iterator walks it
 * either as things stand now or at a clock. Collecting text drains such an iterator, so each read
 * takes a new one.
 */
#include "plait/engine/iter/visible_op_iter.h"

#include <gtest/gtest.h>

#include "plait/engine/iter/collect_text.h"
#include "tests/engine/op_set_driver.h"

namespace plait::iter {
namespace {

using test::Driver;
using S = plait::ScalarValue;

Driver with_actor() {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x42}));
  return d;
}

VisibleOpIter over(const Driver& d, const ObjId& obj, std::optional<Clock> clock) {
  const auto r = d.os.scope_to_obj(obj);
  return VisibleOpIter(d.os.cols(), r.start, r.end, std::move(clock));
}

TEST(VisibleOpIter, SkipsIncrementsAndOverwrittenOpsNowAndAtAClock) {
  auto d = with_actor();
  d.put(ObjId::root(), "n", S::counter(1));   // 1
  ASSERT_TRUE(d.increment(ObjId::root(), "n", 2));  // 2
  d.put(ObjId::root(), "k", S::int_(1));      // 3
  d.put(ObjId::root(), "k", S::int_(2));      // 4
  for (std::optional<std::uint32_t> upto : {std::optional<std::uint32_t>{}, {3u}, {4u}}) {
    std::optional<Clock> clock;
    // One actor, at index 0, whose ops up to the given counter are seen.
    if (upto) {
      clock.emplace(1);
      clock->include(0, *upto);
    }
    auto it = over(d, ObjId::root(), clock);
    std::vector<OpId> seen;
    while (auto op = it.next()) {
      EXPECT_NE(op->action, op_set2::Action::Increment);
      seen.push_back(op->id);
    }
    // At 3 the overwriting op 4 is not yet seen, so op 3 still stands for "k"; at 4, or now, op 4
    // does. Key "k" comes before "n" although it was written later.
    const std::uint32_t k = upto.value_or(4);
    EXPECT_EQ(seen, (std::vector<OpId>{{k, 0}, {1, 0}})) << upto.value_or(0);
  }
}

TEST(CollectText, StringsAsTheyAreAndAPlaceholderForEverythingElse) {
  auto d = with_actor();
  const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  {
    auto empty = over(d, text, std::nullopt);
    EXPECT_EQ(collect_text(empty), "");
  }
  d.insert_at(text, 0, S::str("h\xC3\xA9"), true);
  // Indexes count code points: the two-character string fills 0 and 1, so this goes in at 2.
  d.insert_at(text, 2, S::int_(7), true);
  d.insert_at(text, 3, {}, true, ObjType::Map);
  d.insert_at(text, 4, S::str("x"), true);
  d.insert_at(text, 5, S::str("gone"), true);
  d.delete_at(text, 5, true);
  auto it = over(d, text, std::nullopt);
  EXPECT_EQ(collect_text(it), "h\xC3\xA9\xEF\xBF\xBC\xEF\xBF\xBCx");
  EXPECT_EQ(d.os.text(text), "h\xC3\xA9\xEF\xBF\xBC\xEF\xBF\xBCx");
}

}  // namespace
}  // namespace plait::iter
