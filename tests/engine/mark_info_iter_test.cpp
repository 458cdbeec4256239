// The mark fields of each row, read alone: a begin's name and flag; nothing for other rows.
#include "plait/engine/op_set2/mark_info_iter.h"

#include <gtest/gtest.h>

#include "plait/engine/op_set2/op_iter.h"
#include "tests/engine/op_set_driver.h"

namespace plait {
namespace {

using namespace plait::op_set2;
using test::Driver;
using S = plait::ScalarValue;

// "abcdef" with an expanding "bold" begin before index 1 and its end (no name, expanding) before
// index 4; the other rows hold null names and false flags.
Driver marked_text(ObjId& text) {
  Driver d(TextEncoding::UnicodeCodePoint);
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x80}));
  text = ObjId{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  for (std::size_t i = 0; i < 6; ++i) d.insert_at(text, i, S(std::string(1, 'a' + i)), true);
  auto place = [&](std::uint64_t index, std::optional<std::string> name) {
    auto ip = d.os.seek_insert_pos(text, index, true);
    TxOp t = d.tx(text, ip->key, true, Action::Mark, name ? S::boolean(true) : S());
    t.mark_name = std::move(name);
    t.expand = true;
    d.insert_row(ip->pos, t);
  };
  place(1, "bold");
  place(5, std::nullopt);  // index 4 of the text, after the begin row
  return d;
}

TEST(MarkInfoIter, ReadsNamesAndFlagsAsTheOpDoes) {
  ObjId text;
  Driver d = marked_text(text);
  const std::uint64_t len = d.os.len();
  const auto all = d.os.read_ops({0, len});
  std::vector<MarkInfo> want;
  std::size_t begins = 0, ends = 0;
  for (const Op& op : all) {
    want.push_back(MarkInfo{op.mark_name, op.expand});
    begins += op.mark_name == std::optional<std::string_view>("bold") && op.expand;
    ends += op.action == Action::Mark && !op.mark_name && op.expand;
  }
  EXPECT_EQ(begins, 1u);
  EXPECT_EQ(ends, 1u);
  auto it = d.os.mark_info_iter({0, len});
  for (const MarkInfo& w : want) EXPECT_EQ(it.next(), w);
  EXPECT_FALSE(it.next());
  // Skips and re-targeting land on the same rows.
  for (std::uint64_t n = 0; n + 1 < len; ++n) {
    auto skip = d.os.mark_info_iter({0, len});
    EXPECT_EQ(skip.nth(n), want[n]);
    EXPECT_EQ(skip.next(), want[n + 1]);
    auto shift = d.os.mark_info_iter({0, len});
    shift.next();
    EXPECT_EQ(shift.shift_next(std::max<std::uint64_t>(n, 1), len), want[std::max<std::uint64_t>(n, 1)]);
  }
  EXPECT_FALSE(d.os.mark_info_iter({0, len}).nth(len));
}

}  // namespace
}  // namespace plait

namespace plait {
namespace {

TEST(MarkInfoIter, AColumnEndingEarlyIsNamed) {
  // Two rows of nulls: no name, and a null flag reads as false.
  op_set2::Columns cols;
  cols.id_actor = op_set2::ActorColumn::new_null(2);
  cols.mark_name = op_set2::StrColumn::new_null(2);
  cols.expand = op_set2::BoolColumn::new_null(2);
  op_set2::MarkInfoIter whole(cols, 0, 2);
  EXPECT_EQ(whole.next(), op_set2::MarkInfo{});
  EXPECT_EQ(whole.next(), op_set2::MarkInfo{});
  EXPECT_FALSE(whole.next());
  struct Case {
    std::uint64_t names, flags;
    const char* error;
  };
  for (const Case c : {Case{2, 1, "missing value: expand"}, Case{1, 2, "missing value: mark_name"}}) {
    cols.mark_name = op_set2::StrColumn::new_null(c.names);
    cols.expand = op_set2::BoolColumn::new_null(c.flags);
    op_set2::MarkInfoIter it(cols, 0, 2);
    ASSERT_TRUE(it.try_next());
    auto second = it.try_next();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), c.error);
  }
}

}  // namespace
}  // namespace plait
