// Concurrent writers insert at one place among long runs of letters deleted in earlier rounds,
// and delete and insert past such runs, inside and outside a mark; in a list, they overwrite
// and delete elements overwritten before, and delete one element together. Every order of
// taking their changes in gives the same content, and each apply's patches turn what was
// shown before (with each character's marks) into what is held after.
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

// A list of five elements among runs deleted in earlier rounds; its third element was
// overwritten every round, so its value lies on a row after its insert.
struct OverwrittenListWriters {
  AutoCommit base = AutoCommit().with_actor(test::actor_n(1));
  ExId list;
  std::array<std::vector<std::uint8_t>, 3> writes;

  OverwrittenListWriters() {
    using S = ScalarValue;
    list = *base.put_object(ExId(), "list", ObjType::List);
    EXPECT_TRUE(base.splice(list, 0, 0, {S::str("a"), S::str("b"), S::str("c"), S::str("d"), S::str("e")}));
    base.commit();
    for (int round = 0; round < 4; ++round) {
      for (std::size_t at : {std::size_t{2}, std::size_t{4}}) {
        EXPECT_TRUE(base.splice(list, at, 0, std::vector<S>(30, S::int_(round))));
        base.commit();
        EXPECT_TRUE(base.splice(list, at, 30, {}));
        base.commit();
      }
      EXPECT_TRUE(base.put(list, std::size_t{2}, S::str("c" + std::to_string(round))));
      base.commit();
    }
    (void)base.save_incremental();
    std::array<AutoCommit, 3> w{base.fork().with_actor(test::actor_n(2)), base.fork().with_actor(test::actor_n(3)),
                                base.fork().with_actor(test::actor_n(4))};
    // The first overwrites c and deletes e; the second overwrites a, inserts after e and
    // deletes c; the third deletes e too, inserts after b and overwrites d.
    EXPECT_TRUE(w[0].put(list, std::size_t{2}, S::str("X")));
    EXPECT_TRUE(w[0].delete_(list, std::size_t{4}));
    EXPECT_TRUE(w[1].put(list, std::size_t{0}, S::str("Y")));
    EXPECT_TRUE(w[1].insert(list, 5, S::str("Z")));
    EXPECT_TRUE(w[1].delete_(list, std::size_t{2}));
    EXPECT_TRUE(w[2].delete_(list, std::size_t{4}));
    EXPECT_TRUE(w[2].insert(list, 2, S::str("W")));
    EXPECT_TRUE(w[2].put(list, std::size_t{4}, S::str("V")));
    for (std::size_t i = 0; i < 3; ++i) {
      w[i].commit();
      writes[i] = w[i].save_incremental();
    }
  }

  std::vector<std::string> values(AutoCommit& d) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < d.length(list); ++i) out.push_back(std::string((*d.get(list, i))->first.to_str().value_or("?")));
    return out;
  }
};

TEST(MergeAmongDeletedRows, OverwritesAndDeletionsOfAListInEveryOrder) {
  OverwrittenListWriters f;
  // The overwrite of c outlives its concurrent deletion; both deletions of e remove it.
  const std::vector<std::string> expected{"Y", "b", "W", "X", "V", "Z"};
  std::array<std::size_t, 3> order{0, 1, 2};
  do {
    AutoCommit d = f.base.fork();
    hydrate::Value shown = d.hydrate();
    for (std::size_t w : order) {
      d.update_diff_cursor();
      ASSERT_TRUE(d.load_incremental(f.writes[w]));
      for (const auto& p : d.diff_incremental()) {
        auto err = test::apply_patch(shown, p, TextEncoding::UnicodeCodePoint);
        ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p);
      }
      shown = test::without_conflicts(std::move(shown));
      ASSERT_EQ(shown, test::without_conflicts(d.hydrate())) << "order " << order[0] << order[1] << order[2] << " at " << w;
    }
    EXPECT_EQ(f.values(d), expected) << "order " << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
  AutoCommit all = f.base.fork();
  std::vector<std::uint8_t> bytes;
  for (const auto& w : f.writes) bytes.insert(bytes.end(), w.begin(), w.end());
  ASSERT_TRUE(all.load_incremental(bytes));
  EXPECT_EQ(f.values(all), expected);
  // The batch writes what taking the changes one by one writes.
  AutoCommit one_by_one = f.base.fork();
  for (const auto& w : f.writes) ASSERT_TRUE(one_by_one.load_incremental(w));
  EXPECT_EQ(AutoCommit::load(all.save())->hydrate(), AutoCommit::load(one_by_one.save())->hydrate());
}

}  // namespace
}  // namespace plait
