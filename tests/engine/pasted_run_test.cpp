// A text splice keeps its characters as one run record, not an op each: the change it commits
// is the one an op per character makes, byte for byte; rollback takes it back; and a large
// paste leaves no room behind with the thread that made it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/text_encoding.h"

namespace plait {
namespace {

using S = ScalarValue;

// A text another writer made and typed into.
AutoCommit base(TextEncoding enc) {
  AutoCommit doc = AutoCommit::new_with_encoding(enc).with_actor(ActorId(std::vector<std::uint8_t>{0x01}));
  const ExId text = *doc.put_object(ExId(), "t", ObjType::Text);
  EXPECT_TRUE(doc.splice_text(text, 0, 0, "base"));
  doc.commit();
  return doc;
}

// The same edits on that text, text form or an element per value (characters, or clusters).
struct Edits {
  AutoCommit doc;
  ExId text;
  TextEncoding enc;
  bool text_form;

  Edits(TextEncoding enc, bool text_form)
      : doc(base(enc).fork().with_actor(ActorId(std::vector<std::uint8_t>{0xab}))), enc(enc), text_form(text_form) {
    text = (*doc.get(ExId(), "t"))->second;
  }

  void splice(std::size_t index, std::ptrdiff_t del, const std::string& s) {
    if (text_form) {
      ASSERT_TRUE(doc.splice_text(text, index, del, s));
      return;
    }
    std::vector<S> values;
    const auto pieces = enc == TextEncoding::GraphemeCluster ? grapheme_clusters(s) : [&] {
      std::vector<std::string> out;
      for (char32_t c : code_points(s)) append_utf8(out.emplace_back(), c);
      return out;
    }();
    for (const auto& p : pieces) values.push_back(S::str(p));
    ASSERT_TRUE(doc.splice(text, index, del, std::move(values)));
  }
};

TEST(PastedRun, CommitsTheChangeAnOpPerCharacterMakes) {
  // Each row: the encoding, the texts pasted (at the start, then at index 3 over 2 elements)
  // with puts between them, so runs and single ops share a change, and runs follow elements of
  // both writers in an object of the other.
  struct Case {
    TextEncoding enc;
    std::string first, second;
  };
  const Case cases[] = {
      {TextEncoding::UnicodeCodePoint, "héllo wörld — 𝄞 done", "ab\ncd"},
      {TextEncoding::Utf16CodeUnit, "plain ascii text", "𝄞x"},
      {TextEncoding::GraphemeCluster, "e\u0301 🇫🇷 flags", "ü\u0308!"},
  };
  for (const Case& c : cases) {
    Edits runs(c.enc, true), ops(c.enc, false);
    for (Edits* e : {&runs, &ops}) {
      e->splice(0, 0, c.first);
      ASSERT_TRUE(e->doc.put(ExId(), "k", S::int_(1)));
      e->splice(3, 2, c.second);
      e->splice(0, 0, "");
      ASSERT_TRUE(e->doc.put(ExId(), "j", S::str("x")));
      e->splice(1, 0, c.second);
    }
    EXPECT_EQ(*runs.doc.text(runs.text), *ops.doc.text(ops.text));
    const auto hash = runs.doc.commit();
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash, ops.doc.commit()) << c.first;
    EXPECT_EQ(runs.doc.save(), ops.doc.save());
    // Typing on after the run and loading it again.
    ASSERT_TRUE(runs.doc.splice_text(runs.text, 2, 0, "z"));
    runs.doc.commit();
    auto loaded = AutoCommit::load(runs.doc.save());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded->text(runs.text), *runs.doc.text(runs.text));
  }
}

TEST(PastedRun, RollbackTakesRunsAndOpsBackNewestFirst) {
  Edits e(TextEncoding::UnicodeCodePoint, true);
  e.splice(4, 0, " text");
  e.doc.commit();
  e.splice(4, 0, " pasted");
  ASSERT_TRUE(e.doc.put(ExId(), "k", S::int_(1)));
  e.splice(2, 3, "ünï");  // deletes elements of the run before it
  e.splice(0, 0, "x");
  EXPECT_EQ(e.doc.pending_ops(), 7u + 1u + 3u + 3u + 1u);
  EXPECT_EQ(e.doc.rollback(), 15u);
  EXPECT_EQ(*e.doc.text(e.text), "base text");
  e.splice(9, 0, "!");
  e.doc.commit();
  EXPECT_EQ(*AutoCommit::load(e.doc.save())->text(e.text), "base text!");
}

double heap_mb() {
  const auto m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

TEST(PastedRun, AThreadKeepsNoLargeScratchOnceItsTransactionsEnd) {
  // A paste, a list splice and a map written in one transaction each, large enough that room
  // kept for their size would show; the thread then lives on, as a sync worker does.
  double kept = 0;
  std::thread([&] {
    const double before = heap_mb();
    {
      AutoCommit doc;
      const ExId text = *doc.put_object(ExId(), "t", ObjType::Text);
      std::string pasted;
      while (pasted.size() < 400'000) pasted += "a line of pasted text, ünïcödé — ";
      ASSERT_TRUE(doc.splice_text(text, 0, 0, pasted));
      doc.commit();
      const ExId list = *doc.put_object(ExId(), "l", ObjType::List);
      ASSERT_TRUE(doc.splice(list, 0, 0, std::vector<S>(100'000, S::int_(7))));
      doc.commit();
      const ExId map = *doc.put_object(ExId(), "m", ObjType::Map);
      for (int i = 0; i < 50'000; ++i) ASSERT_TRUE(doc.put(map, "k" + std::to_string(i), S::int_(i)));
      doc.commit();
      EXPECT_FALSE(doc.save().empty());
    }
    kept = heap_mb() - before;
  }).join();
  EXPECT_LT(kept, 16.0);
}

}  // namespace
}  // namespace plait
