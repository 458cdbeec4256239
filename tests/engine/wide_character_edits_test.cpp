// Writes at an index that falls inside a character several units wide (an emoji in UTF-8 or
// UTF-16): the element goes behind that character, or the character itself is what the write
// takes, and the patch log must say so, or a caller replaying the patches splits the character.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/patches/patch_debug.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/hydrate_patching.h"

namespace plait {
namespace {

using transaction::ExpandMark;
const ExId kRoot;
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600: 4 UTF-8 units, 2 UTF-16 units

struct Case {
  TextEncoding enc;
  std::size_t inside;  // an index inside the emoji of "a😀bc"
  std::size_t after;   // the index right behind it
};
const Case kCases[] = {{TextEncoding::Utf8CodeUnit, 3, 5}, {TextEncoding::Utf16CodeUnit, 2, 3}};

using Write = std::function<void(AutoCommit&, const ExId&, std::size_t)>;

// Each write at the index inside the emoji, and what the patches must show: an element placed
// behind the emoji, or the emoji taken whole.
TEST(WideCharacterEdits, PatchesSayWhereTheWriteWent) {
  struct Row {
    const char* name;
    Write write;
    std::string text;  // what the text reads afterwards
  };
  const std::vector<Row> rows{
      {"insert", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.insert(t, i, ScalarValue::str("X"))); },
       "a" + kGrin + "Xbc"},
      {"split_block", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.split_block(t, i)); },
       "a" + kGrin + "\xEF\xBF\xBC" "bc"},
      {"insert_object", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.insert_object(t, i, ObjType::Map)); },
       "a" + kGrin + "\xEF\xBF\xBC" "bc"},
      {"join_block", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.join_block(t, i)); }, "abc"},
      {"put", [](AutoCommit& d, const ExId& t, std::size_t i) { ASSERT_TRUE(d.put(t, Prop(i), ScalarValue::str("Y"))); },
       "aYbc"},
      {"mark", [](AutoCommit& d, const ExId& t, std::size_t i) {
         ASSERT_TRUE(d.mark(t, marks::Mark{i, d.length(t), "bold", ScalarValue::boolean(true)}, ExpandMark::None));
       }, "a" + kGrin + "bc"},
  };
  for (const Case& c : kCases) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " in encoding " + std::to_string(static_cast<int>(c.enc)));
      AutoCommit doc = AutoCommit::new_with_encoding(c.enc).with_actor(test::actor_n(1));
      const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
      ASSERT_TRUE(doc.splice_text(text, 0, 0, "a" + kGrin + "bc"));
      doc.commit();
      doc.update_diff_cursor();
      hydrate::Value shown = doc.hydrate();
      row.write(doc, text, c.inside);
      doc.commit();
      EXPECT_EQ(*doc.text(text), row.text);
      // The patches turn what a caller showed into what the document holds (a block marker is
      // a map to the document and U+FFFC to the text a caller shows).
      for (auto p : doc.diff_incremental()) {
        if (const auto* ins = std::get_if<patches::action::Insert>(&p.action)) {
          EXPECT_EQ(ins->index, c.after) << patches::debug(p);
          p.action = patches::action::SpliceText{ins->index, ConcreteTextValue("\xEF\xBF\xBC", c.enc), std::nullopt};
        } else if (const auto* del = std::get_if<patches::action::DeleteSeq>(&p.action)) {
          // A put replaces the element: the whole emoji goes.
          EXPECT_EQ(del->index, 1u) << patches::debug(p);
          EXPECT_EQ(del->length, c.after - 1) << patches::debug(p);
        } else if (const auto* mark = std::get_if<patches::action::Mark>(&p.action)) {
          const auto marks = *doc.marks(text);
          ASSERT_EQ(marks.size(), 1u);
          ASSERT_EQ(mark->marks.size(), 1u);
          EXPECT_EQ(mark->marks[0], marks[0]);
          EXPECT_EQ(marks[0].start, c.after);
          continue;
        }
        const auto err = test::apply_patch(shown, p, c.enc);
        ASSERT_FALSE(err) << err->message() << " applying " << patches::debug(p);
      }
      EXPECT_TRUE(shown == doc.hydrate()) << shown.debug();
    }
  }
}

// A range that starts inside a wide character and ends at or before its end covers nothing once
// its begin goes behind the character: like any mark over nothing it must close there, not mark
// the rest of the text.
TEST(WideCharacterEdits, AMarkInsideOneCharacterCoversNothing) {
  for (const Case& c : kCases) {
    for (const auto expand : {ExpandMark::None, ExpandMark::After, ExpandMark::Before, ExpandMark::Both}) {
      for (const std::size_t end : {c.inside, c.after}) {
        SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(c.enc) << " expand "
                                        << static_cast<int>(expand) << " end " << end);
        AutoCommit doc = AutoCommit::new_with_encoding(c.enc).with_actor(test::actor_n(1));
        const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
        ASSERT_TRUE(doc.splice_text(text, 0, 0, "a" + kGrin + "bc"));
        doc.commit();
        ASSERT_TRUE(doc.mark(text, marks::Mark{c.inside, end, "bold", ScalarValue::boolean(true)},
                             expand));
        ASSERT_TRUE(doc.splice_text(text, c.after, 0, "x"));
        EXPECT_TRUE(doc.marks(text)->empty());
        EXPECT_TRUE(doc.get_marks(text, c.after + 1)->empty());
      }
    }
  }
}

}  // namespace
}  // namespace plait
