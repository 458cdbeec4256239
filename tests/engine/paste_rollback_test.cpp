// Taking back pastes of wide characters: the value column cuts its slabs every few kilobytes,
// and a rollback, or a transaction dropped while open, must find each value's bytes whole
// wherever a cut fell. Every case must leave the text, the values and the saved bytes as they
// were, and the document must go on taking edits that save and load back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/transaction/manual_transaction.h"

namespace plait {
namespace paste_rollback {

const ExId kRoot;

// The piece repeated to about bytes, at least once.
std::string repeated(const std::string& piece, std::size_t bytes) {
  std::string s = piece;
  while (s.size() + piece.size() <= bytes) s += piece;
  return s;
}

struct State {
  std::vector<std::uint8_t> saved;
  hydrate::Value value;
  std::string text;
};

State state_of(AutoCommit& doc, const ExId& text) { return State{doc.save(), doc.hydrate(), *doc.text(text)}; }

void expect_unchanged(AutoCommit& doc, const ExId& text, const State& before, const std::string& what) {
  EXPECT_EQ(*doc.text(text), before.text) << what;
  EXPECT_TRUE(doc.hydrate() == before.value) << what;
  EXPECT_EQ(doc.save(), before.saved) << what;
}

TEST(PasteRollback, EveryWidthAndSizeAroundTheCutsComesBackWhole) {
  // Characters of every width and texts mixing them, in the encodings that count them
  // differently; in a grapheme document "e" with its accents is one element, and one of them
  // is longer than a piece of the value column. Sizes in bytes lie just around a piece (1,024)
  // and a slab (4,096) of that column, and at a few slabs.
  std::string long_cluster = "e";
  for (int i = 0; i < 700; ++i) long_cluster += "\xCC\x81";
  const struct {
    TextEncoding enc;
    std::string piece;
  } cases[] = {
      {TextEncoding::Utf8CodeUnit, "a"},
      {TextEncoding::Utf8CodeUnit, "\xC3\xA9"},
      {TextEncoding::Utf8CodeUnit, "\xE4\xB8\xAD"},
      {TextEncoding::Utf8CodeUnit, "\xF0\x9F\x98\x80"},
      {TextEncoding::Utf8CodeUnit, "a\xC3\xA9"},
      {TextEncoding::Utf16CodeUnit, "\xF0\x9F\x98\x80"},
      {TextEncoding::Utf16CodeUnit, "\xC3\xA9 \xE4\xB8\xAD"},
      {TextEncoding::UnicodeCodePoint, "\xE4\xB8\xAD"},
      {TextEncoding::UnicodeCodePoint, "\xC3\xA9 \xE4\xB8\xAD"},
      {TextEncoding::GraphemeCluster, "\xC3\xA9 \xE4\xB8\xAD"},
      {TextEncoding::GraphemeCluster, "e\xCC\x81\xF0\x9F\x98\x80"},
      {TextEncoding::GraphemeCluster, long_cluster},
  };
  for (const auto& [enc, piece] : cases) {
    for (const std::size_t size : {1023, 1025, 4095, 4097, 9000}) {
      const std::string what = "encoding " + std::to_string(static_cast<int>(enc)) + " piece " +
                               piece.substr(0, 8) + " bytes " + std::to_string(size);
      AutoCommit doc = AutoCommit::new_with_encoding(enc);
      const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
      ASSERT_TRUE(doc.splice_text(text, 0, 0, "before after"));
      doc.commit();
      const std::string paste = repeated(piece, size);
      const State start = state_of(doc, text);

      // A paste at the start and one in the middle, a keystroke and a delete inside the
      // first: all taken back in one rollback.
      ASSERT_TRUE(doc.splice_text(text, 0, 0, paste));
      ASSERT_TRUE(doc.splice_text(text, doc.length(text) - 5, 0, paste));
      ASSERT_TRUE(doc.splice_text(text, 7, 0, "x"));
      ASSERT_TRUE(doc.splice_text(text, 20, 3, ""));
      EXPECT_GT(doc.rollback(), 0u);
      expect_unchanged(doc, text, start, what + " rollback");

      // Committed, the long paste's cuts stay in the column; a small paste rolled back after it
      // finds its bytes there, as does a delete of the whole paste.
      ASSERT_TRUE(doc.splice_text(text, 6, 0, paste));
      doc.commit();
      const State pasted = state_of(doc, text);
      for (const std::size_t at : {std::size_t{0}, std::size_t{7}, doc.length(text) / 2, doc.length(text)}) {
        ASSERT_TRUE(doc.splice_text(text, at, 0, piece + "\xE4\xB8\xAD"));
        doc.rollback();
        expect_unchanged(doc, text, pasted, what + " small paste at " + std::to_string(at));
      }
      ASSERT_TRUE(doc.splice_text(text, 0, static_cast<std::ptrdiff_t>(doc.length(text)), paste));
      doc.rollback();
      expect_unchanged(doc, text, pasted, what + " replaced");

      // Editing on after all that saves and loads back.
      ASSERT_TRUE(doc.splice_text(text, 3, 2, piece));
      doc.commit();
      LoadOptions options;
      options.text_encoding = enc;
      auto loaded = AutoCommit::load_with_options(doc.save(), options);
      ASSERT_TRUE(loaded) << what;
      EXPECT_EQ(*loaded->text(text), *doc.text(text)) << what;
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(PasteRollback, NeighbouringRowsOverOlderOnesGiveTheOlderWinnersBack) {
  // Puts over keys and elements written before land right behind the rows they overwrite,
  // next to one another and to new keys, elements, objects and marks: rollback takes such
  // stretches out together and the older rows win again.
  AutoCommit doc;
  const ExId list = *doc.put_object(kRoot, "list", ObjType::List);
  ASSERT_TRUE(doc.splice(list, 0, 0, {ScalarValue::int_(1), ScalarValue::int_(2), ScalarValue::int_(3)}));
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(doc.put(kRoot, key, ScalarValue::str(key)));
  const ExId text = *doc.put_object(kRoot, "text", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, "\xE4\xB8\xAD\xE6\x96\x87 text"));
  doc.commit();
  const State start = state_of(doc, text);
  for (const char* key : {"a", "b", "bb", "c"}) ASSERT_TRUE(doc.put(kRoot, key, ScalarValue::int_(7)));
  ASSERT_TRUE(doc.put_object(kRoot, "c", ObjType::Map));
  for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(doc.put(list, Prop(i), ScalarValue::str("x")));
  ASSERT_TRUE(doc.splice(list, 1, 1, {ScalarValue::int_(5), ScalarValue::int_(6)}));
  ASSERT_TRUE(doc.splice_text(text, 1, 0, repeated("\xC3\xA9", 3000)));
  ASSERT_TRUE(doc.mark(text, marks::Mark{0, 9, "bold", ScalarValue::boolean(true)}, transaction::ExpandMark::Both));
  ASSERT_TRUE(doc.split_block(text, 4));
  EXPECT_GT(doc.rollback(), 1500u);
  expect_unchanged(doc, text, start, "rollback");
  ASSERT_TRUE(doc.put(kRoot, "a", ScalarValue::int_(1)));
  doc.commit();
  EXPECT_EQ((*AutoCommit::load(doc.save())->get(kRoot, "b"))->first.scalar(), ScalarValue::str("b"));
}

TEST(PasteRollback, ADroppedTransactionTakesItsPastesBack) {
  for (const auto enc : {TextEncoding::Utf8CodeUnit, TextEncoding::GraphemeCluster}) {
    Plait doc = Plait::new_with_encoding(enc);
    ExId text;
    {
      auto tx = doc.transaction();
      text = *tx.inner_mut().put_object(doc, tx.patch_log(), kRoot, Prop("text"), ObjType::Text);
      ASSERT_TRUE(tx.inner_mut().splice_text(doc, tx.patch_log(), text, 0, 0, repeated("\xE4\xB8\xAD", 6000)));
      std::move(tx).commit();
    }
    const auto saved = doc.save();
    const std::string before = *doc.text_for(text);
    {
      auto tx = doc.transaction();
      for (const std::size_t at : {std::size_t{0}, std::size_t{3000}, std::size_t{1}})
        ASSERT_TRUE(tx.inner_mut().splice_text(doc, tx.patch_log(), text, at, 0, repeated("\xC3\xA9\xF0\x9F\x98\x80", 5000)));
      ASSERT_TRUE(tx.inner_mut().put_object(doc, tx.patch_log(), kRoot, Prop("list"), ObjType::List));
    }
    EXPECT_EQ(*doc.text_for(text), before);
    EXPECT_EQ(doc.save(), saved);
  }
}

}  // namespace paste_rollback
}  // namespace plait
