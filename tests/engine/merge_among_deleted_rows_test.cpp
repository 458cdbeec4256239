// Concurrent writers insert at one place among long runs of letters deleted in earlier rounds,
// and delete and insert past such runs, inside and outside a mark. Every order of taking their
// changes in gives the same text, and each apply's patches turn the text shown before (with
// each character's marks) into the text held after.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"
#include "tests/engine/shown_text.h"

namespace plait {
namespace {

using test::CharMarks;
using test::marks_of;

// n letters typed at index and deleted again, one change each.
void type_and_delete(AutoCommit& d, const ExId& text, std::size_t index, char letter, std::size_t n) {
  ASSERT_TRUE(d.splice_text(text, index, 0, std::string(n, letter)));
  d.commit();
  ASSERT_TRUE(d.splice_text(text, index, static_cast<std::ptrdiff_t>(n), ""));
  d.commit();
}

struct DeletedRunsWriters {
  AutoCommit base = AutoCommit().with_actor(test::actor_n(1));
  ExId text;
  std::array<std::vector<std::uint8_t>, 3> writes;  // each writer's changes since the fork

  DeletedRunsWriters() {
    text = *base.put_object(ExId(), "text", ObjType::Text);
    EXPECT_TRUE(base.splice_text(text, 0, 0, "abcdef"));
    EXPECT_TRUE(base.mark(text, marks::Mark{1, 5, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::None));
    base.commit();
    // Rounds of letters typed and deleted after b and after d.
    for (int round = 0; round < 4; ++round) {
      type_and_delete(base, text, 2, 'x', 30);
      type_and_delete(base, text, 4, 'y', 30);
    }
    (void)base.save_incremental();
    std::array<AutoCommit, 3> w{base.fork().with_actor(test::actor_n(2)), base.fork().with_actor(test::actor_n(3)),
                                base.fork().with_actor(test::actor_n(4))};
    // The first types after b; the second deletes a run of its own there first, so that its
    // deleted letters have greater ids than the first one's insert, then types there too and
    // deletes e; the third types after d and after f and deletes c.
    EXPECT_TRUE(w[0].splice_text(text, 2, 0, "12"));
    type_and_delete(w[1], text, 2, 'z', 30);
    EXPECT_TRUE(w[1].splice_text(text, 2, 0, "3"));
    EXPECT_TRUE(w[1].splice_text(text, 5, 1, ""));
    EXPECT_TRUE(w[2].splice_text(text, 4, 0, "4"));
    EXPECT_TRUE(w[2].splice_text(text, 7, 0, "5"));
    EXPECT_TRUE(w[2].splice_text(text, 2, 1, ""));
    for (std::size_t i = 0; i < 3; ++i) {
      w[i].commit();
      writes[i] = w[i].save_incremental();
    }
  }
};

TEST(MergeAmongDeletedRows, EveryOrderGivesOneTextAndPatchesThatReplayIt) {
  DeletedRunsWriters f;
  std::array<std::size_t, 3> order{0, 1, 2};
  std::vector<std::string> texts;
  do {
    AutoCommit d = f.base.fork();
    test::Shown shown{d.hydrate(), marks_of(d, f.text)};
    for (std::size_t w : order) {
      d.update_diff_cursor();
      ASSERT_TRUE(d.load_incremental(f.writes[w]));
      shown.apply(d.diff_incremental());
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      ASSERT_EQ(shown.value, test::without_conflicts(d.hydrate())) << "order " << order[0] << order[1] << order[2] << " at " << w;
      ASSERT_EQ(shown.marks, marks_of(d, f.text)) << "order " << order[0] << order[1] << order[2] << " at " << w;
    }
    texts.push_back(*d.text(f.text));
  } while (std::next_permutation(order.begin(), order.end()));
  // All three in one batch.
  AutoCommit all = f.base.fork();
  std::vector<std::uint8_t> bytes;
  for (const auto& w : f.writes) bytes.insert(bytes.end(), w.begin(), w.end());
  ASSERT_TRUE(all.load_incremental(bytes));
  texts.push_back(*all.text(f.text));
  // After b the greatest id first: the second writer's 3, its deleted run, then the first's 12.
  for (const std::string& t : texts) EXPECT_EQ(t, "ab312d4f5");
  const CharMarks marks = marks_of(all, f.text);
  for (std::size_t i = 0; i < marks.size(); ++i)
    EXPECT_EQ(marks[i].count("bold"), i >= 1 && i <= 6 ? 1u : 0u) << "at " << i;
}

}  // namespace
}  // namespace plait
