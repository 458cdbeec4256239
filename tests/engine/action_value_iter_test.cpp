// The action and value of each row, read alone: stepwise, by skips and by re-targeting, the
// value bytes of skipped rows passed by their weight.
#include "plait/engine/op_set2/action_value_iter.h"

#include <gtest/gtest.h>

#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::Driver;
using S = plait::ScalarValue;

// Map values of every width (0 bytes for null and booleans), then a long text of 0- to 2-byte
// strings, so value bytes cross slabs and many rows take none.
Driver mixed_rows() {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  d.put(ObjId::root(), "a", S::boolean(true));
  d.put(ObjId::root(), "b", S::null());
  d.put(ObjId::root(), "c", S::f64(1.5));
  d.put(ObjId::root(), "d", S::counter(7));
  d.increment(ObjId::root(), "d", 2);
  d.put(ObjId::root(), "e", S(""));
  d.del(ObjId::root(), "a");
  const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  for (std::size_t i = 0; i < 400; ++i)
    d.insert_at(text, i / 2, S(std::string(i % 3, static_cast<char>('a' + i % 26))), true);
  return d;
}

void expect_row(const std::optional<ActionValue>& got, const Op& want) {
  ASSERT_TRUE(got) << "row " << want.pos;
  EXPECT_EQ(got->pos, want.pos);
  EXPECT_EQ(got->action, want.action) << "row " << want.pos;
  EXPECT_EQ(got->value, want.value) << "row " << want.pos;
}

TEST(ActionValueIter, ReadsEveryRowAsTheOpDoes) {
  Driver d = mixed_rows();
  const auto all = d.os.read_ops({0, d.os.len()});
  auto it = d.os.action_value_iter({0, d.os.len()});
  for (const Op& op : all) expect_row(it.next(), op);
  EXPECT_FALSE(it.next());
  EXPECT_EQ(it.pos(), d.os.len());
  // Empty and clamped ranges read nothing.
  EXPECT_FALSE(d.os.action_value_iter({3, 3}).next());
  EXPECT_FALSE(d.os.action_value_iter({d.os.len() + 1, d.os.len() + 5}).next());
}

TEST(ActionValueIter, SkipsAndReTargetsMatchStepwiseReads) {
  Driver d = mixed_rows();
  const std::uint64_t len = d.os.len();
  const auto all = d.os.read_ops({0, len});
  for (std::uint64_t start : {0u, 2u, 9u, 200u}) {
    for (std::uint64_t n : {0u, 1u, 3u, 150u}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " n " << n);
      auto it = d.os.action_value_iter({start, len});
      expect_row(it.nth(n), all[start + n]);
      expect_row(it.next(), all[start + n + 1]);
      // Re-targeting at the current row reads it; further on, the bytes between are passed.
      const std::uint64_t here = it.pos();
      expect_row(it.shift_next(here, len), all[here]);
      expect_row(it.shift_next(here + 40, here + 42), all[here + 40]);
      expect_row(it.next(), all[here + 41]);
      EXPECT_FALSE(it.next());  // the new end
    }
  }
  // Skipping past the end reads nothing; so does re-targeting at an empty range.
  auto it = d.os.action_value_iter({len - 5, len});
  EXPECT_FALSE(it.nth(5));
  EXPECT_FALSE(d.os.action_value_iter({0, len}).shift_next(10, 10));
}

}  // namespace
}  // namespace plait
