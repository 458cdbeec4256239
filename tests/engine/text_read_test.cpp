// Reading a text now takes its winning rows from the index columns; reading it at the current
// heads walks every row. Both must give the same string whatever the rows hold: deleted and
// overwritten characters, concurrent writers, marks, embedded objects and other values, and a
// document saved and loaded again.
#include <gtest/gtest.h>

#include <functional>

#include "plait/engine/autocommit.h"

namespace plait {
namespace {

const ExId kRoot;

AutoCommit replica(std::uint8_t actor) {
  return AutoCommit().with_actor(ActorId(std::vector<std::uint8_t>{actor}));
}

void expect_same_text(AutoCommit& doc, const ExId& text, const std::string& want) {
  const auto heads = doc.get_heads();
  const auto now = doc.text(text);
  const auto walked = doc.text(text, heads);
  ASSERT_TRUE(now && walked);
  EXPECT_EQ(*now, *walked);
  EXPECT_EQ(*now, want);
}

TEST(TextRead, NowMatchesTheFullWalk) {
  struct Case {
    const char* name;
    std::function<void(AutoCommit&, const ExId&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"typed and corrected",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "hello wrld"));
         d.commit();
         ASSERT_TRUE(d.splice_text(t, 6, 4, "world"));
         ASSERT_TRUE(d.splice_text(t, 0, 1, "H"));
       },
       "Hello world"},
      {"overwritten in place",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "cat"));
         ASSERT_TRUE(d.put(t, Prop(std::size_t{1}), ScalarValue::str("u")));
       },
       "cut"},
      {"marked",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "bold move"));
         ASSERT_TRUE(d.mark(t, marks::Mark{0, 4, "bold", ScalarValue::boolean(true)},
                            transaction::ExpandMark::After));
         ASSERT_TRUE(d.splice_text(t, 4, 0, "er"));
       },
       "bolder move"},
      {"an object and a number among the characters",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "ab"));
         ASSERT_TRUE(d.insert_object(t, 1, ObjType::Map));
         ASSERT_TRUE(d.insert(t, 3, ScalarValue::int_(7)));
       },
       "a\xEF\xBF\xBC" "b\xEF\xBF\xBC"},
      {"emptied",
       [](AutoCommit& d, const ExId& t) {
         ASSERT_TRUE(d.splice_text(t, 0, 0, "gone"));
         d.commit();
         ASSERT_TRUE(d.splice_text(t, 0, 4, ""));
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoCommit doc = replica(1);
    const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
    c.edit(doc, text);
    doc.commit();
    expect_same_text(doc, text, c.want);
    auto loaded = AutoCommit::load(doc.save());
    ASSERT_TRUE(loaded);
    expect_same_text(*loaded, text, c.want);
  }
}

TEST(TextRead, ConcurrentWritersMatchTheFullWalk) {
  AutoCommit a = replica(1);
  const ExId text = *a.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(a.splice_text(text, 0, 0, "shared line"));
  a.commit();
  AutoCommit b = a.fork().with_actor(ActorId(std::vector<std::uint8_t>{2}));
  ASSERT_TRUE(a.put(text, Prop(std::size_t{0}), ScalarValue::str("S")));
  ASSERT_TRUE(a.splice_text(text, 6, 5, "text"));
  a.commit();
  ASSERT_TRUE(b.put(text, Prop(std::size_t{0}), ScalarValue::str("Z")));
  ASSERT_TRUE(b.splice_text(text, 11, 0, "!"));
  ASSERT_TRUE(b.mark(text, marks::Mark{0, 6, "em", ScalarValue::boolean(true)},
                     transaction::ExpandMark::None));
  b.commit();
  ASSERT_TRUE(a.merge(b));
  ASSERT_TRUE(b.merge(a));
  const auto both = *a.text(text);
  EXPECT_EQ(both, *b.text(text));
  expect_same_text(a, text, both);
  expect_same_text(b, text, both);
}

}  // namespace
}  // namespace plait
