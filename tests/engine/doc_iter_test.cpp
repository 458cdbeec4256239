/*
 * Builds small documents through the op set driver and checks what DocIter yields from them. The
 * walk goes from a starting object into the visible objects below it, giving map entries, list
 * items, text runs and blocks, and it records each child's parent on the way. Most checks turn the
 * items into short strings and compare the whole sequence, so both order and content count.
 */
#include "plait/engine/iter/doc_iter.h"

#include <gtest/gtest.h>

#include "tests/engine/op_set_driver.h"
#include "tests/engine/text_marks.h"

namespace plait::iter {
namespace {

using test::Driver;
using S = plait::ScalarValue;

// root: a=1, l=[x, {k: conflict}], t="ab" block "c"; the map inside the list holds k twice.
struct Doc {
  // Ops are numbered as they are made, and the tests rely on that: the list is 2, "x" is 3, the
  // inner map 4, its two puts 5 and 6, the text 7 and the block 10. Adding an op in the middle
  // shifts the ids expected below.
  Driver d{TextEncoding::UnicodeCodePoint};
  ObjId list, inner, text, block;
  Doc() {
    d.add_actor(ActorId(std::vector<std::uint8_t>{0x42}));
    d.put(ObjId::root(), "a", S::int_(1));
    list = ObjId{d.put(ObjId::root(), "l", {}, ObjType::List)};
    d.insert_at(list, 0, S::str("x"), false);
    inner = ObjId{d.insert_at(list, 1, {}, false, ObjType::Map)};
    d.put(inner, "k", S::int_(1));
    d.put(inner, "k", S::int_(2), std::nullopt, false);  // leaves both visible
    text = ObjId{d.put(ObjId::root(), "t", {}, ObjType::Text)};
    d.insert_at(text, 0, S::str("a"), true);
    d.insert_at(text, 1, S::str("b"), true);
    block = ObjId{d.insert_at(text, 2, {}, true, ObjType::Map)};
    d.insert_at(text, 3, S::str("c"), true);
  }
};

// Prefixes each item with its object's counter and marks a conflicted map entry with "!". Whatever
// is not a map item, list item or run must be a Block, or std::get throws.
std::string describe(const DocItem& it) {
  std::string obj = std::to_string(it.obj.id.counter) + ":";
  if (const auto* m = std::get_if<MapItem>(&it.item))
    return obj + m->key + "=" + m->value.to_string() + (m->conflict ? "!" : "");
  if (const auto* l = std::get_if<ListItem>(&it.item))
    return obj + std::to_string(l->index) + "=" + l->value.to_string();
  if (const auto* r = std::get_if<TextRun>(&it.item)) return obj + "run " + r->text;
  return obj + "block@" + std::to_string(std::get<Block>(it.item).index);
}

TEST(DocIter, WalksEveryReachableObjectInIdOrder) {
  Doc doc;
  DocIter it(doc.d.os, ObjId::root(), std::nullopt);
  std::vector<std::string> seen;
  while (auto item = it.next()) seen.push_back(describe(*item));
  // The two visible puts of k give one item, showing the later value 2 with the conflict mark. The
  // block sits at index 2, after a and b, and splits the text into two runs. Its own map is empty
  // and adds no line.
  const std::vector<std::string> want = {
      "0:a=1", "0:l=list", "0:t=text", "2:0=\"x\"", "2:1=map", "4:k=2!",
      "7:run ab", "7:block@2", "7:run c"};
  EXPECT_EQ(seen, want);
  // Parents are read once the walk has finished; at() throws if a child was not recorded.
  EXPECT_EQ(it.parents().at(doc.inner), (std::pair{Prop(std::size_t{1}), doc.list}));
  EXPECT_EQ(it.parents().at(doc.block), (std::pair{Prop(std::size_t{2}), doc.text}));
}

TEST(DocIter, ItemValuesAndIds) {
  Doc doc;
  DocIter it(doc.d.os, doc.text, std::nullopt);
  auto run = it.next();
  auto block = it.next();
  ASSERT_TRUE(run && block);
  EXPECT_EQ(run->value(), Value(S::str("ab")));
  // These bytes are U+FFFC, the object replacement character, which stands for the block in the
  // text.
  EXPECT_EQ(block->value(), Value(S::str("\xEF\xBF\xBC")));
  EXPECT_FALSE(run->id());
  DocIter lists(doc.d.os, doc.list, std::nullopt);
  EXPECT_EQ(lists.next()->id(), doc.d.os.read_op(*doc.d.os.find_op_id(OpId{3, 0})).id);
}

TEST(DocIter, UnknownObjectsAndDeletedChildrenAreNotWalked) {
  Doc doc;
  DocIter none(doc.d.os, ObjId{OpId{999, 0}}, std::nullopt);
  EXPECT_FALSE(none.next());
  // Deleting index 1 removes the inner map from the list, so its k entries must not appear either.
  doc.d.delete_at(doc.list, 1, false);
  DocIter it(doc.d.os, doc.list, std::nullopt);
  std::vector<std::string> seen;
  while (auto item = it.next()) seen.push_back(describe(*item));
  EXPECT_EQ(seen, std::vector<std::string>{"2:0=\"x\""});
}

TEST(DocIter, TextRunsSplitWhereTheMarksInForceChange) {
  Driver d{TextEncoding::UnicodeCodePoint};
  d.add_actor(ActorId(std::vector<std::uint8_t>{0x42}));
  const ObjId text{d.put(ObjId::root(), "t", {}, ObjType::Text)};
  for (std::uint64_t i = 0; i < 4; ++i) d.insert_at(text, i, S::str(std::string(1, 'a' + i)), true);
  // The mark covers indices 1 and 2, with 3 excluded, so "abcd" splits into a, bc and d.
  test::add_mark(d, text, 1, 3, "bold", S::boolean(true));
  DocIter it(d.os, text, std::nullopt);
  std::vector<std::pair<std::string, bool>> runs;
  while (auto item = it.next()) {
    const auto& run = std::get<TextRun>(item->item);
    // Runs without marks carry a null pointer, not an empty set.
    runs.emplace_back(run.text, run.marks != nullptr);
    if (run.marks) {
      EXPECT_EQ(*run.marks, (patches::MarkSet{{"bold", S::boolean(true)}}));
    }
  }
  const std::vector<std::pair<std::string, bool>> want = {{"a", false}, {"bc", true}, {"d", false}};
  EXPECT_EQ(runs, want);
  // The mark splits the runs but adds no characters to the text.
  EXPECT_EQ(d.os.text(text), "abcd");
}

}  // namespace
}  // namespace plait::iter
