// Block markers and marks written through a transaction, the expansion of marks at their
// edges, and the marks at a position counted in text units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using transaction::ExpandMark;
const ExId kRoot;

struct Doc {
  explicit Doc(TextEncoding enc = TextEncoding::UnicodeCodePoint, const std::string& content = "")
      : doc(AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1))) {
    text = *doc.put_object(kRoot, "t", ObjType::Text);
    EXPECT_TRUE(doc.splice_text(text, 0, 0, content));
    doc.commit();
    doc.update_diff_cursor();  // the log records from here
  }
  // The transaction's events so far.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    if (auto* log = doc.transaction_patch_log())
      for (const auto& [obj, e] : log->events()) out.push_back(patches::debug(e));
    return out;
  }
  std::string marks_at(std::size_t i) {
    std::string out;
    const auto set = *doc.get_marks(text, i);
    for (const auto& [name, value] : set) out += name + "=" + value.to_string() + ";";
    return out;
  }
  AutoCommit doc;
  ExId text;
};

marks::Mark bold(std::uint64_t start, std::uint64_t end, ScalarValue v = ScalarValue::boolean(true)) {
  return marks::Mark{start, end, "bold", std::move(v)};
}

TEST(BlockMarkers, SplitAndJoin) {
  Doc d;
  auto block = d.doc.split_block(d.text, 0);
  ASSERT_TRUE(block);
  EXPECT_EQ(*d.doc.text(d.text), "\xEF\xBF\xBC");
  ASSERT_EQ(d.events().size(), 1u);
  EXPECT_EQ(d.events()[0].substr(0, 38), "Insert { index: 0, value: Object(Map),");
  EXPECT_TRUE(d.doc.put(*block, "type", ScalarValue::str("heading")));
  ASSERT_TRUE(d.doc.splice_text(d.text, 1, 0, "ab"));
  // Any element goes, a marker or a character.
  ASSERT_TRUE(d.doc.join_block(d.text, 1));
  EXPECT_EQ(*d.doc.text(d.text), "\xEF\xBF\xBC" "b");
  EXPECT_EQ(d.events().back(), "DeleteSeq { index: 1, num: 1 }");
  ASSERT_TRUE(d.doc.join_block(d.text, 0));
  EXPECT_EQ(*d.doc.text(d.text), "b");
  EXPECT_EQ(d.doc.join_block(d.text, 1).error().message(), "index 1 is out of bounds");
  EXPECT_EQ(d.doc.split_block(d.text, 2).error().message(), "index 2 is out of bounds");

  AutoCommit quiet = AutoCommit().with_actor(test::actor_n(1));
  const ExId t = *quiet.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(quiet.split_block(t, 0));
  ASSERT_TRUE(quiet.join_block(t, 0));
  EXPECT_TRUE(quiet.transaction_patch_log()->events().empty());
}

// Joining at an element whose value was put over removes it as the log says, not only the
// element's first value.
TEST(BlockMarkers, JoinRemovesAnElementThatWasPutOver) {
  Doc d(TextEncoding::UnicodeCodePoint, "abc");
  ASSERT_TRUE(d.doc.put(d.text, std::size_t{1}, ScalarValue::str("X")));
  EXPECT_EQ(*d.doc.text(d.text), "aXc");
  ASSERT_TRUE(d.doc.join_block(d.text, 1));
  EXPECT_EQ(*d.doc.text(d.text), "ac");
  EXPECT_EQ(d.events().back(), "DeleteSeq { index: 1, num: 1 }");
  auto back = AutoCommit::load(d.doc.save());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->text(d.text), "ac");
}

TEST(Marks, OpsMadeForEmptyRangesAndUnmarks) {
  Doc d(TextEncoding::UnicodeCodePoint, "abc");
  ASSERT_TRUE(d.doc.mark(d.text, bold(1, 1), ExpandMark::None));
  EXPECT_EQ(d.doc.pending_ops(), 0u);
  ASSERT_TRUE(d.doc.mark(d.text, bold(1, 1), ExpandMark::Both));
  EXPECT_EQ(d.doc.pending_ops(), 2u);
  ASSERT_TRUE(d.doc.mark(d.text, bold(0, 3, ScalarValue()), ExpandMark::None));
  EXPECT_EQ(d.doc.pending_ops(), 4u);
  // The log holds the marks themselves, unmark included; no Splice or Insert for the mark ops.
  ASSERT_FALSE(d.events().empty());
  for (const auto& e : d.events()) EXPECT_EQ(e.substr(0, 4), "Mark") << e;
  EXPECT_TRUE(d.doc.marks(d.text)->empty());
}

TEST(Marks, RangeIsCheckedBeforeTheFirstOp) {
  for (auto [start, end] : {std::pair{0u, 4u}, std::pair{2u, 1u}, std::pair{5u, 6u}}) {
    Doc d(TextEncoding::UnicodeCodePoint, "abc");
    auto r = d.doc.mark(d.text, bold(start, end), ExpandMark::Both);
    ASSERT_FALSE(r) << start << ".." << end;
    EXPECT_EQ(r.error().message(), "index " + std::to_string(start > 3 ? start : end) + " is out of bounds");
    EXPECT_EQ(d.doc.pending_ops(), 0u);
    EXPECT_TRUE(d.doc.marks(d.text)->empty());
  }
}

// Text typed at a mark's edges joins it by the expand mode.
TEST(Marks, ExpansionAtTheEdges) {
  struct Case {
    ExpandMark mode;
    bool at_start, at_end;
  };
  for (const Case c : {Case{ExpandMark::Before, true, false}, Case{ExpandMark::After, false, true},
                       Case{ExpandMark::Both, true, true}, Case{ExpandMark::None, false, false}}) {
    for (const bool start : {true, false}) {
      Doc d(TextEncoding::UnicodeCodePoint, "abcd");
      ASSERT_TRUE(d.doc.mark(d.text, bold(1, 3), c.mode));
      const std::size_t at = start ? 1 : 3;
      ASSERT_TRUE(d.doc.splice_text(d.text, at, 0, "X"));
      EXPECT_EQ(d.marks_at(at), (start ? c.at_start : c.at_end) ? "bold=true;" : "")
          << static_cast<int>(c.mode) << (start ? " start" : " end");
      // The patch log's splice carries the marks the text landed in.
      EXPECT_EQ(d.events().back().find("marks: None") == std::string::npos, start ? c.at_start : c.at_end);
    }
  }
}

// A mark over nothing captures nothing, whatever its mode: not the text typed there, nor the
// text after it (with After its end once went before its begin, leaving it open to the end).
TEST(Marks, AMarkOverNothingCapturesNothing) {
  for (const auto mode : {ExpandMark::Before, ExpandMark::After, ExpandMark::Both}) {
    Doc d(TextEncoding::UnicodeCodePoint, "abc");
    ASSERT_TRUE(d.doc.mark(d.text, bold(1, 1), mode));
    for (std::size_t i = 0; i <= 3; ++i) EXPECT_EQ(d.marks_at(i), "") << static_cast<int>(mode) << " at " << i;
    ASSERT_TRUE(d.doc.splice_text(d.text, 1, 0, "X"));
    EXPECT_TRUE(d.doc.marks(d.text)->empty()) << static_cast<int>(mode);
    // The saved document reads the same.
    auto back = AutoCommit::load(d.doc.save());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->marks(d.text)->empty()) << static_cast<int>(mode);
  }
}

TEST(Marks, NewestMarkOfANameWinsAndUnmarksHide) {
  Doc d(TextEncoding::UnicodeCodePoint, "abcdef");
  ASSERT_TRUE(d.doc.mark(d.text, marks::Mark{0, 6, "color", ScalarValue::str("red")}, ExpandMark::None));
  ASSERT_TRUE(d.doc.mark(d.text, marks::Mark{2, 4, "color", ScalarValue::str("blue")}, ExpandMark::None));
  ASSERT_TRUE(d.doc.mark(d.text, bold(0, 3), ExpandMark::None));
  ASSERT_TRUE(d.doc.mark(d.text, bold(1, 3, ScalarValue()), ExpandMark::None));
  const std::vector<std::string> expected = {"bold=true;color=\"red\";", "color=\"red\";", "color=\"blue\";",
                                             "color=\"blue\";", "color=\"red\";", "color=\"red\";", ""};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(d.marks_at(i), expected[i]) << i;
  // Text typed inside the unmark carries the name as null in the log, but not in reads.
  ASSERT_TRUE(d.doc.splice_text(d.text, 2, 0, "X"));
  EXPECT_NE(d.events().back().find("\"bold\": Null"), std::string::npos) << d.events().back();
  EXPECT_EQ(d.marks_at(2), "color=\"red\";");
}

// Marks at a position count the text's units: every unit of a wide character answers with the
// marks of that character.
TEST(Marks, GetMarksCountsTextUnitsInEveryEncoding) {
  struct Case {
    TextEncoding enc;
    std::size_t emoji;  // units of U+1F600
  };
  for (const Case c : {Case{TextEncoding::UnicodeCodePoint, 1}, Case{TextEncoding::Utf8CodeUnit, 4},
                       Case{TextEncoding::Utf16CodeUnit, 2}, Case{TextEncoding::GraphemeCluster, 1}}) {
    Doc d(c.enc, "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80" "b");
    // Bold over the second emoji only.
    ASSERT_TRUE(d.doc.mark(d.text, bold(1 + c.emoji, 1 + 2 * c.emoji), ExpandMark::None));
    for (std::size_t i = 0; i < 2 + 2 * c.emoji + 1; ++i) {
      const bool in = i >= 1 + c.emoji && i < 1 + 2 * c.emoji;
      EXPECT_EQ(d.marks_at(i), in ? "bold=true;" : "") << static_cast<int>(c.enc) << " unit " << i;
    }
    const auto all = *d.doc.marks(d.text);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], bold(1 + c.emoji, 1 + 2 * c.emoji));
  }
}

}  // namespace
}  // namespace plait
