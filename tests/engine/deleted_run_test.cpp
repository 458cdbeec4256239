// A splice that deletes several elements keeps its deletes as one record, not an op each: the
// change it commits is the one a delete per element makes, byte for byte, whatever the
// elements are (another writer's, overwritten, in conflict, inserted by the same
// transaction); rollback takes the record back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/autocommit.h"

namespace plait {
namespace {

using S = ScalarValue;

ActorId writer(std::uint8_t b) { return ActorId(std::vector<std::uint8_t>{b}); }

// A text two writers typed into, with an element each overwrote at once (two visible values),
// one only the other overwrote, and characters deleted between the rest.
AutoCommit shared_text() {
  AutoCommit a = AutoCommit().with_actor(writer(0x01));
  const ExId text = *a.put_object(ExId(), "t", ObjType::Text);
  EXPECT_TRUE(a.splice_text(text, 0, 0, "hello wide world"));
  a.commit();
  AutoCommit b = a.fork().with_actor(writer(0x02));
  EXPECT_TRUE(a.put(text, 1, S::str("E")));
  EXPECT_TRUE(a.splice_text(text, 5, 5, ""));  // "hEllo world"
  a.commit();
  EXPECT_TRUE(b.put(text, 1, S::str("3")));
  EXPECT_TRUE(b.put(text, 3, S::str("L")));
  EXPECT_TRUE(b.splice_text(text, 16, 0, " and more"));
  b.commit();
  EXPECT_TRUE(a.merge(b));
  return a.fork().with_actor(writer(0x03));
}

// The deletes made in one splice (run) and one element at a time (each) are the same ops, and
// commit the same change.
void expect_same_change(AutoCommit& run, AutoCommit& each, const ExId& text, std::size_t from) {
  EXPECT_EQ(run.pending_ops(), each.pending_ops()) << from;
  EXPECT_EQ(*run.text(text), *each.text(text)) << from;
  const auto hash = run.commit();
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash, each.commit()) << from;
  EXPECT_EQ(run.save(), each.save()) << from;
}

TEST(DeletedRun, CommitsTheChangeADeletePerElementMakes) {
  // Each row: text pasted at `at` first in the same transaction (none for ""), then `del`
  // elements deleted from `from`.
  struct Case {
    std::size_t at;
    std::string pasted;
    std::size_t from, del;
  };
  const Case cases[] = {
      {0, "", 0, 100},       // everything, past the end
      {0, "", 1, 4},         // the conflicted element, the overwritten one and typed ones
      {3, "pasted", 5, 8},   // the end of the run just pasted and what follows it
      {20, "xy", 19, 3},     // across the other writer's run and into the new one
  };
  for (const Case& c : cases) {
    AutoCommit run = shared_text(), each = shared_text();
    const ExId text = (*run.get(ExId(), "t"))->second;
    for (AutoCommit* doc : {&run, &each})
      if (!c.pasted.empty()) {
        ASSERT_TRUE(doc->splice_text(text, c.at, 0, c.pasted));
      }
    ASSERT_TRUE(run.splice_text(text, c.from, static_cast<std::ptrdiff_t>(c.del), ""));
    const std::size_t length = each.text(text)->size();
    for (std::size_t i = 0; i < c.del && c.from < length - i; ++i) ASSERT_TRUE(each.splice_text(text, c.from, 1, ""));
    expect_same_change(run, each, text, c.from);
    auto loaded = AutoCommit::load(run.save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded->text(text), *run.text(text));
  }
}

TEST(DeletedRun, RollbackLeavesTheDocumentAsItWas) {
  AutoCommit doc = shared_text();
  const ExId text = (*doc.get(ExId(), "t"))->second;
  const auto saved = doc.save();
  const std::string before = *doc.text(text);
  ASSERT_TRUE(doc.splice_text(text, 2, 0, "pasted"));
  ASSERT_TRUE(doc.splice_text(text, 4, 7, ""));
  ASSERT_TRUE(doc.put(ExId(), "k", S::int_(1)));
  ASSERT_TRUE(doc.splice_text(text, 0, 3, "ab"));
  EXPECT_EQ(doc.pending_ops(), 6u + 7u + 1u + 2u + 3u);
  EXPECT_EQ(doc.rollback(), 19u);
  EXPECT_EQ(*doc.text(text), before);
  EXPECT_EQ(doc.save(), saved);
  // The elements deleted and restored take deletes again.
  ASSERT_TRUE(doc.splice_text(text, 0, 5, ""));
  doc.commit();
  EXPECT_EQ(*AutoCommit::load(doc.save())->text(text), before.substr(5));
}

// A long text whose elements were mostly typed or pasted one after another (stretches of
// one-row elements across many slabs of every column), with another writer's paste in the
// middle, a stretch deleted, an element overwritten and wide characters among narrow ones.
AutoCommit long_text(TextEncoding enc) {
  AutoCommit a = AutoCommit::new_with_encoding(enc).with_actor(writer(0x01));
  const ExId text = *a.put_object(ExId(), "t", ObjType::Text);
  std::string pasted;
  for (int i = 0; i < 3000; ++i) pasted += static_cast<char>('a' + i % 26);
  EXPECT_TRUE(a.splice_text(text, 0, 0, pasted));
  a.commit();
  for (int i = 0; i < 200; ++i) {  // typed key by key at the end
    EXPECT_TRUE(a.splice_text(text, 3000 + i, 0, i % 50 == 7 ? "\xF0\x9F\x98\x80" : "k"));
    a.commit();
  }
  AutoCommit b = a.fork().with_actor(writer(0x02));
  EXPECT_TRUE(b.splice_text(text, 1500, 0, std::string(500, 'B')));
  b.commit();
  EXPECT_TRUE(a.splice_text(text, 700, 10, ""));
  EXPECT_TRUE(a.put(text, 900, S::str("P")));
  a.commit();
  EXPECT_TRUE(a.merge(b));
  return a.fork().with_actor(writer(0x03));
}

TEST(DeletedRun, StretchesOfOneRowElementsCommitTheChangeADeletePerElementMakes) {
  // Each row: `del` units deleted from `from` (in code points, or UTF-16 units with the wide
  // characters two each), in one splice and one element at a time.
  struct Case {
    TextEncoding enc;
    std::size_t from, del;
  };
  const Case cases[] = {
      {TextEncoding::UnicodeCodePoint, 0, 4000},     // everything
      {TextEncoding::UnicodeCodePoint, 100, 2500},   // over the hole, the overwritten element, the other run
      {TextEncoding::UnicodeCodePoint, 1480, 30},    // ends inside the other writer's run
      {TextEncoding::UnicodeCodePoint, 2600, 1077},  // from the paste into the typing, ending inside it
      {TextEncoding::Utf16CodeUnit, 3150, 200},      // wide characters among the typed ones
      {TextEncoding::Utf16CodeUnit, 3200, 8},        // ends inside a wide character's units
  };
  for (const Case& c : cases) {
    AutoCommit run = long_text(c.enc), each = long_text(c.enc);
    const ExId text = (*run.get(ExId(), "t"))->second;
    ASSERT_TRUE(run.splice_text(text, c.from, static_cast<std::ptrdiff_t>(c.del), ""));
    while (each.length(text) > run.length(text)) ASSERT_TRUE(each.splice_text(text, c.from, 1, ""));
    expect_same_change(run, each, text, c.from);
  }
  // Taken back, the stretches' rows show again.
  AutoCommit doc = long_text(TextEncoding::UnicodeCodePoint);
  const ExId text = (*doc.get(ExId(), "t"))->second;
  const auto saved = doc.save();
  ASSERT_TRUE(doc.splice_text(text, 100, 3000, ""));
  ASSERT_TRUE(doc.splice_text(text, 0, 50, "new"));
  doc.rollback();
  EXPECT_EQ(doc.save(), saved);
}

}  // namespace
}  // namespace plait
