// Text update by diff: the splices it makes in each text encoding, edits that keep or replace
// whole grapheme clusters, replacements widened to whole words, refused bytes, and concurrent
// updates that merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/text_diff/tx_hook.h"
#include "plait/engine/text_diff/update_text_diff.h"
#include "plait/engine/text_diff/word_widening.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "tests/engine/change_fixtures.h"
#include "tests/engine/forked_updates.h"

namespace plait {
namespace {

const ExId kRoot;
const std::string kGrin = "\xF0\x9F\x98\x80";   // U+1F600, one cluster, two UTF-16 units
const std::string kAcute = "\xCC\x81";          // combining acute accent
constexpr TextEncoding kEncodings[] = {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                       TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster};

// The splices an update makes, as the transaction's log records them. With whole, the diff
// runs over every cluster of both texts, as the update did before it left out what they share.
std::vector<std::string> splices(TextEncoding enc, const std::string& from, const std::string& to,
                                 bool whole = false) {
  Plait doc = Plait(enc).with_actor(test::actor_n(1));
  ExId text;
  {
    auto tx = doc.transaction();
    text = *tx.inner_mut().put_object(doc, tx.patch_log(), kRoot, "t", ObjType::Text);
    EXPECT_TRUE(tx.inner_mut().splice_text(doc, tx.patch_log(), text, 0, 0, from));
    (void)std::move(tx).commit();
  }
  auto tx = doc.transaction_log_patches(patches::PatchLog::active());
  if (whole) {
    const std::string current = *doc.text_for(text);
    const auto o = grapheme_cluster_slices(current);
    const auto n = grapheme_cluster_slices(to);
    text_diff::TxHook hook(doc, tx.inner_mut(), tx.patch_log(), text, o, n, enc);
    EXPECT_TRUE(text_diff::diff_whole_words(hook, o, n));
    EXPECT_TRUE(hook.finish());
  } else {
    EXPECT_TRUE(text_diff::update_text_diff(doc, tx.inner_mut(), tx.patch_log(), text, to));
  }
  EXPECT_EQ(*doc.text_for(text), to);
  std::vector<std::string> out;
  for (const auto& [obj, e] : tx.patch_log().events()) {
    if (const auto* s = std::get_if<patches::event::Splice>(&e.v)) {
      out.push_back("+" + std::to_string(s->index) + " " + s->text);
    } else if (const auto* d = std::get_if<patches::event::DeleteSeq>(&e.v)) {
      out.push_back("-" + std::to_string(d->index) + " " + std::to_string(d->num));
    } else {
      ADD_FAILURE() << "an update logs only splices and deletions";
    }
  }
  if (to == from) {
    EXPECT_EQ(tx.inner().pending_ops(), 0u);
  }
  return out;
}

TEST(UpdateText, SplicesOfSmallEdits) {
  using V = std::vector<std::string>;
  for (const TextEncoding enc : kEncodings) {
    EXPECT_EQ(splices(enc, "abc", "abc"), V{});
    EXPECT_EQ(splices(enc, "", "abc"), V{"+0 abc"});
    EXPECT_EQ(splices(enc, "abc", ""), V{"-0 3"});
    EXPECT_EQ(splices(enc, "a b c", "a x c"), (V{"+2 x", "-3 1"}));
  }
}

// A replacement that takes part of a word takes the whole word; insertions and deletions alone
// stay as they are, and so do letters of scripts without spaces and runs too long for a word.
TEST(UpdateText, ReplacementsAreWidenedToWholeWords) {
  using V = std::vector<std::string>;
  struct Case {
    std::string from, to;
    V splices;  // counted in code points
  };
  const std::string hundred(100, 'a');
  const std::vector<Case> cases{
      {"abc", "axc", {"+0 axc", "-3 3"}},
      {"The gate is red.", "The gate is green.", {"+12 green", "-17 3"}},
      {"the fence is blue.", "the fence is white.", {"+13 white", "-18 4"}},
      // Edits kept apart by letters of one word make one replacement of it.
      {"teh cat", "the cat", {"+0 the", "-3 3"}},
      {"a garden, a gate", "a guardian, a gate", {"+2 guardian", "-10 6"}},
      {"\xD0\xB4\xD0\xBE\xD0\xBC \xD0\xBA\xD1\x80\xD0\xB0\xD1\x81\xD0\xBD\xD1\x8B\xD0\xB9",  // дом красный
       "\xD0\xB4\xD0\xBE\xD0\xBC \xD1\x81\xD0\xB8\xD0\xBD\xD0\xB8\xD0\xB9",                  // дом синий
       {"+4 \xD1\x81\xD0\xB8\xD0\xBD\xD0\xB8\xD0\xB9", "-9 7"}},
      // Typing.
      {"helo world", "hello world", {"+3 l"}},
      {"helllo world", "hello world", {"-4 1"}},
      {"abcd", "abXcYd", {"+2 X", "+4 Y"}},
      // Punctuation replaced beside a word leaves the word.
      {"gate, fence", "gate; fence", {"+4 ;", "-5 1"}},
      // Han: each character is a word of its own, never the whole line.
      {"\xE7\xBA\xA2\xE8\x89\xB2\xE7\x9A\x84\xE9\x97\xA8", "\xE8\x93\x9D\xE8\x89\xB2\xE7\x9A\x84\xE9\x97\xA8",  // 红色的门 蓝色的门
       {"+0 \xE8\x93\x9D", "-1 1"}},
      {hundred, hundred.substr(0, 50) + "b" + hundred.substr(51), {"+50 b", "-51 1"}},
      {"a\nteh cat", "a\nthe cat", {"+2 the", "-5 3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splices(TextEncoding::UnicodeCodePoint, c.from, c.to), c.splices) << c.from;
}

// An insertion or deletion whose text repeats its neighbours takes the place where its edges
// fall best: where lines begin, else before line breaks, else beside spaces; of equal places
// the rightmost (a paragraph goes with the blank line after it, typing in a word stays put).
TEST(UpdateText, EditsThatCouldStandAtSeveralPlacesTakeTheBestBoundary) {
  using V = std::vector<std::string>;
  struct Case {
    std::string from, to;
    V splices;  // counted in code points
  };
  const std::vector<Case> cases{
      {"- milk\n- bread\n", "- milk\n- butter\n- bread\n", {"+7 - butter\n"}},
      {"- milk\n- butter\n- bread\n", "- milk\n- bread\n", {"-7 9"}},
      {"a\n\nb\n\nc\n", "a\n\nb\n\nx\n\nc\n", {"+6 x\n\n"}},
      {"a\n\nb\n\nc\n", "a\n\nc\n", {"-3 3"}},
      // Beside a last line without a line break, the copy that is a whole line comes and goes.
      {"a\nb", "a\nb\nb", {"+2 b\n"}},
      {"a\nb\nb", "a\nb", {"-2 2"}},
      {"the cat sat", "the cat cat sat", {"+8 cat "}},
      {"the cat cat sat", "the cat sat", {"-8 4"}},
      {"helo world", "hello world", {"+3 l"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splices(TextEncoding::UnicodeCodePoint, c.from, c.to), c.splices) << c.from;
}

// Lines several writers typed into one blank line stand on one line without breaks between them;
// a text that parts them again puts in only the line breaks. Writing a part anew would give its
// characters another place among a concurrent writer's, who typed into that blank line too.
TEST(UpdateText, LinesTypedWithoutABreakArePartedByLineBreaksAlone) {
  using V = std::vector<std::string>;
  struct Case {
    std::string from, to;
    V splices;  // counted in code points
  };
  const std::vector<Case> cases{
      {"```\nzB3 zB2- zD4zE10\n", "```\nzB3 zB2- zD4\nzE10\n", {"+16 \n"}},
      {"```\nzB3 zB2- zD4zE10\n", "```\nzB3 zB2\n- zD4\nzE10\n", {"+11 \n", "+17 \n"}},
      {"}\n\n```\nzB3 zB2- zD4zE10\n", "```\nzB3 zB2- zD4\nzE10\n", {"-0 3", "+16 \n"}},
      {"- zD4zE10zF5\n", "- zD4\nzE10\nzF5\n", {"+5 \n", "+10 \n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splices(TextEncoding::UnicodeCodePoint, c.from, c.to), c.splices) << c.to;
}

// Leaving out the start and end both texts share before they are cut into clusters changes no
// splice: texts of letters, line ends (CR LF among them), accents, emoji joined by ZWJ and flag
// pairs, edited at a few places each time.
TEST(UpdateText, LeavingOutASharedStartAndEndChangesNoSplice) {
  const std::vector<std::string> pieces{"a", "b", " ", "\n", "\r", "\r\n", kAcute, kGrin, "\xE2\x80\x8D",
                                        "\xF0\x9F\x87\xA9", "\xF0\x9F\x87\xAA", "\xC3\xA9", "\xE0\xA4\x95"};
  std::mt19937_64 rng(3);
  auto text = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    return s;
  };
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> parts;
    for (std::size_t i = 0, n = rng() % 12; i < n; ++i) parts.push_back(text(rng() % 4));
    std::string from, to;
    for (const auto& p : parts) {
      from += p;
      to += rng() % 4 == 0 ? text(rng() % 3) : p;
    }
    for (const TextEncoding enc : kEncodings)
      EXPECT_EQ(splices(enc, from, to), splices(enc, from, to, true)) << "round " << round;
  }
}

TEST(UpdateText, PositionsCountInTheDocumentsEncoding) {
  struct Case {
    TextEncoding enc;
    std::string insert_at;
  };
  for (const auto& c : {Case{TextEncoding::Utf16CodeUnit, "+3 x"}, Case{TextEncoding::Utf8CodeUnit, "+5 x"},
                        Case{TextEncoding::UnicodeCodePoint, "+2 x"}, Case{TextEncoding::GraphemeCluster, "+2 x"}})
    EXPECT_EQ(splices(c.enc, "a" + kGrin + "b", "a" + kGrin + "xb"), std::vector<std::string>{c.insert_at});
}

TEST(UpdateText, AnAccentReplacesItsWholeCluster) {
  using V = std::vector<std::string>;
  const auto cp = TextEncoding::UnicodeCodePoint;
  // A new cluster of two code points comes in as one splice.
  EXPECT_EQ(splices(cp, "ab", "ae" + kAcute + "b"), V{"+1 e" + kAcute});
  // e becomes the cluster e + accent: the old e goes, never a bare accent after it.
  EXPECT_EQ(splices(cp, "a e b", "a e" + kAcute + " b"), (V{"+2 e" + kAcute, "-4 1"}));
  EXPECT_EQ(splices(TextEncoding::Utf8CodeUnit, "a e b", "a e" + kAcute + " b"), (V{"+2 e" + kAcute, "-5 1"}));
  EXPECT_EQ(splices(TextEncoding::GraphemeCluster, "a e b", "a e" + kAcute + " b"), (V{"+2 e" + kAcute, "-3 1"}));
}

// Typing can make one cluster of several elements: an accent typed after its letter, CR and LF
// typed apart, an emoji joined to the one before it. A cluster-counting document counts such a
// cluster once per element, and the update must place its splices by that count.
TEST(UpdateText, ClustersTypedInPiecesAreCountedAsTheDocumentCountsThem) {
  const std::string zwj = "\xE2\x80\x8D";
  // A flag half (regional indicator) A..Z. A lone half before an element holding a pair pairs
  // with the pair's first half in the whole text, which then has a cluster edge inside that
  // element.
  const auto ri = [](char c) { return std::string("\xF0\x9F\x87") + static_cast<char>(0xA6 + (c - 'A')); };
  struct Case {
    std::vector<std::string> typed;  // each piece is one splice at the end of the text
    std::string to;
  };
  const std::vector<Case> cases{
      {{"xe", kAcute + "yz"}, "xe" + kAcute + "yQ"},
      {{"xe", kAcute + "yz"}, "e" + kAcute},
      {{"xe", kAcute, kAcute, "z"}, "xe" + kAcute + kAcute},
      {{"a\r", "\nb"}, "a\r\nc"},
      {{"a\r", "\nb", "\r", "\n"}, "b\r\n"},
      {{"<" + kGrin, zwj, kGrin + ">"}, "<>" + kGrin},
      {{"\xF0\x9F\x87\xA9", "\xF0\x9F\x87\xAA!"}, "!"},
      {{ri('F'), ri('D') + ri('E')}, ri('F') + ri('D')},
      {{ri('F'), ri('D') + ri('E')}, ri('E')},
      {{ri('F'), ri('D') + ri('E')}, ri('F') + ri('D') + "x" + ri('E')},
      {{ri('F'), ri('D') + ri('E'), "z"}, ri('F') + ri('D') + "z"},
      {{ri('A'), ri('D') + ri('E') + ri('F')}, ri('A') + ri('D')},
      {{ri('A'), ri('D') + ri('E') + ri('F')}, ri('A') + ri('D') + ri('F')},
  };
  for (const TextEncoding enc : kEncodings) {
    for (const auto& c : cases) {
      AutoCommit doc = AutoCommit::new_with_encoding(enc);
      const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
      std::string typed;
      for (const auto& piece : c.typed) {
        ASSERT_TRUE(doc.splice_text(text, doc.length(text), 0, piece));
        typed += piece;
      }
      doc.commit();
      ASSERT_TRUE(doc.update_text(text, c.to));
      EXPECT_EQ(*doc.text(text), c.to) << "encoding " << static_cast<int>(enc) << " from " << typed;
      // And back, in one transaction with the update before it.
      ASSERT_TRUE(doc.update_text(text, typed));
      EXPECT_EQ(*doc.text(text), typed) << "encoding " << static_cast<int>(enc) << " to " << c.to;
    }
  }
}

// An element may hold several characters: a string inserted or put into the text whole, by this
// document or a peer. An update that keeps part of such an element, or writes inside it, must
// still leave exactly the text asked for.
TEST(UpdateText, ElementsOfSeveralCharactersArePartlyKept) {
  struct Case {
    std::string to;
  };
  // "a" "XYZ" "b" "😀é" "c", each quoted piece one element.
  const std::vector<std::string> targets{"aXZbc", "aYbc", "aXYbc", "aYZ" + kGrin + "c", "aXqYZb\xC3\xA9" "c",
                                         "ab" + kGrin + "c", "a" + kGrin, "XYZ!", "aXYZb" + kGrin + "\xC3\xA9" "c",
                                         "aXYZb" + kGrin + "e" + kAcute + "c"};
  for (const TextEncoding enc : kEncodings) {
    for (const auto& to : targets) {
      AutoCommit doc = AutoCommit::new_with_encoding(enc);
      const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
      ASSERT_TRUE(doc.splice_text(text, 0, 0, "abc"));
      ASSERT_TRUE(doc.insert(text, 1, ScalarValue::str("XYZ")));
      ASSERT_TRUE(doc.put(text, Prop(doc.length(text) - 1), ScalarValue::str(kGrin + "\xC3\xA9")));
      ASSERT_TRUE(doc.insert(text, doc.length(text), ScalarValue::str("c")));
      doc.commit();
      ASSERT_EQ(*doc.text(text), "aXYZb" + kGrin + "\xC3\xA9" "c");
      ASSERT_TRUE(doc.update_text(text, to));
      EXPECT_EQ(*doc.text(text), to) << "encoding " << static_cast<int>(enc);
      EXPECT_EQ(doc.length(text), width(enc, to)) << "encoding " << static_cast<int>(enc) << " to " << to;
    }
  }
}

// What stays of an element that is cut is written back: an accent after CR, a cluster of its own
// there, must not join a letter written before it, nor the letter's cluster grow by it.
TEST(UpdateText, PiecesOfACutElementKeepTheirOwnClusters) {
  struct Case {
    std::string element;  // put into the text whole
    std::string to;
  };
  const std::vector<Case> cases{
      {"\r" + kAcute, "\rxx" + kAcute},
      {"w\n" + kAcute, "zw"},
  };
  for (const TextEncoding enc : kEncodings) {
    for (const auto& c : cases) {
      AutoCommit doc = AutoCommit::new_with_encoding(enc);
      const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
      ASSERT_TRUE(doc.insert(text, 0, ScalarValue::str(c.element)));
      doc.commit();
      ASSERT_TRUE(doc.update_text(text, c.to));
      EXPECT_EQ(*doc.text(text), c.to) << "encoding " << static_cast<int>(enc) << " from " << c.element;
      ASSERT_TRUE(doc.update_text(text, c.element));
      EXPECT_EQ(*doc.text(text), c.element) << "encoding " << static_cast<int>(enc) << " to " << c.to;
    }
  }
}

// Texts made of elements of one or several characters, typed or put whole, from characters whose
// clusters depend on their neighbours (flag halves, accents, joiners, CR and LF), updated to a
// text of the same characters: the text is the one asked for.
TEST(UpdateText, RandomElementsOfNeighbourDependentClustersGiveTheTextAskedFor) {
  const std::vector<std::string> atoms{"\xF0\x9F\x87\xA6", "\xF0\x9F\x87\xA7", "x", kAcute, kGrin,
                                       "\xE2\x80\x8D", "\r", "\n"};
  std::mt19937 rng(7);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const auto piece = [&](std::size_t most) {
    std::string s;
    for (std::size_t n = 1 + pick(most); n > 0; --n) s += atoms[pick(atoms.size())];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    const TextEncoding enc = kEncodings[round % 4];
    AutoCommit doc = AutoCommit::new_with_encoding(enc);
    const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
    for (std::size_t n = 1 + pick(5); n > 0; --n) {
      const std::size_t at = pick(doc.length(text) + 1);
      if (pick(2)) { ASSERT_TRUE(doc.splice_text(text, at, 0, piece(3))); }
      else ASSERT_TRUE(doc.insert(text, at, ScalarValue::str(piece(3))));
    }
    doc.commit();
    const std::string from = *doc.text(text);
    // Half the time a new text, else the old one with a piece written into it.
    std::size_t cut = from.size() / 2;
    while (cut > 0 && (static_cast<unsigned char>(from[cut]) & 0xC0) == 0x80) --cut;
    const std::string to = pick(2) ? piece(8) : from.substr(0, cut) + piece(2) + from.substr(cut);
    ASSERT_TRUE(doc.update_text(text, to));
    ASSERT_EQ(*doc.text(text), to) << "encoding " << static_cast<int>(enc) << " from "
                                   << ::testing::PrintToString(from);
  }
}

TEST(UpdateText, BytesThatAreNotUtf8AreRefusedBeforeAnyOp) {
  for (const TextEncoding enc : kEncodings) {
    AutoCommit doc = AutoCommit::new_with_encoding(enc);
    const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(doc.update_text(text, "xhello"));
    doc.commit();
    const auto saved = doc.save();
    // The script deletes x before it reaches the bad byte.
    const auto refused = doc.update_text(text, "hello\xC3");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid string");
    EXPECT_EQ(doc.pending_ops(), 0u);
    EXPECT_EQ(doc.save(), saved);
  }
  AutoCommit doc;
  EXPECT_EQ(doc.update_text(kRoot, "x").error().kind(), PlaitError::Kind::InvalidOp);
}

// Past the diff's exact search a part is cut and diffed in pieces: the text still ends as
// asked, in every encoding, and a later small edit is found as small as ever.
TEST(UpdateText, AShortNoteReplacedByAMegabyteEndsAsAsked) {
  std::string big;
  while (big.size() < 60'000) big += "The caf\xC3\xA9 on the corner had fresh basil; the agenda a date. ";
  for (const TextEncoding enc : kEncodings) {
    AutoCommit doc = AutoCommit::new_with_encoding(enc);
    const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(doc.update_text(text, "# Meeting\nagenda"));
    ASSERT_TRUE(doc.update_text(text, big));
    EXPECT_EQ(*doc.text(text), big);
    doc.commit();
    const std::size_t before = doc.get_changes({}).size();
    std::string edited = big;
    edited.insert(big.find(' ', 30'000), "x");
    ASSERT_TRUE(doc.update_text(text, edited));
    EXPECT_EQ(*doc.text(text), edited);
    EXPECT_EQ(doc.pending_ops(), 1u);
    doc.commit();
    EXPECT_EQ(doc.get_changes({}).size(), before + 1);
  }
}

// Thousands of letters replaced at scattered places in a long text of letters with few breaks
// (runs too long for words, so nothing is widened) while a peer deletes a stretch and types a
// word elsewhere: the update stays a few ops per letter, so after the merge the stretch stays
// deleted and the word sits where it was typed, in every encoding.
TEST(UpdateText, ScatteredSubstitutionsKeepAPeersConcurrentEdits) {
  std::mt19937_64 rng(47);
  std::string base;
  while (base.size() < 100'000) {
    const auto r = rng() % 1000;
    base += r == 0 ? kGrin : r == 1 ? "\xC3\xA9" : r == 2 ? "\n" : std::string(1, static_cast<char>('a' + rng() % 26));
  }
  // The peer's edits, and the letters around them that the substitutions leave alone.
  const std::size_t cut = base.find('\n', 30'000) + 1, typed_at = base.find('\n', 70'000) + 1;
  std::size_t cut_end = cut;  // 40 characters on
  for (int i = 0; i < 40; ++i)
    for (++cut_end; (static_cast<unsigned char>(base[cut_end]) & 0xC0) == 0x80;) ++cut_end;
  const std::string word = "brave ";
  std::string changed = base;
  for (std::size_t k = 0; k < 5000;) {
    const std::size_t at = rng() % changed.size();
    const char c = changed[at];
    if (c < 'a' || c > 'z' || (at + 2 >= cut && at <= cut_end + 2) || (at + 2 >= typed_at && at <= typed_at + 2)) continue;
    changed[at] = static_cast<char>('a' + (c - 'a' + 1 + static_cast<int>(rng() % 25)) % 26);
    ++k;
  }
  std::string merged = changed;
  merged.insert(typed_at, word);
  merged.erase(cut, cut_end - cut);
  for (const TextEncoding enc : kEncodings) {
    AutoCommit source = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
    const ExId text = *source.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(source.splice_text(text, 0, 0, base));
    source.commit();
    AutoCommit peer = source.fork().with_actor(test::actor_n(2));
    const auto at = [&](std::size_t byte) { return width(enc, std::string_view(base).substr(0, byte)); };
    ASSERT_TRUE(peer.splice_text(text, at(typed_at), 0, word));
    ASSERT_TRUE(peer.splice_text(text, at(cut), static_cast<std::ptrdiff_t>(at(cut_end) - at(cut)), ""));
    peer.commit();
    ASSERT_TRUE(source.update_text(text, changed));
    ASSERT_EQ(*source.text(text), changed);
    EXPECT_LE(source.pending_ops(), 2 * 5000 * 11 / 10) << "encoding " << static_cast<int>(enc);
    source.commit();
    ASSERT_TRUE(source.merge(peer));
    ASSERT_TRUE(peer.merge(source));
    EXPECT_TRUE(*source.text(text) == merged) << "encoding " << static_cast<int>(enc);
    EXPECT_TRUE(*peer.text(text) == merged) << "encoding " << static_cast<int>(enc);
  }
}

// A megabyte of one line of letters repeated (too long for a word), a letter replaced in 3,000
// of them: lines that could only be paired by a guess among so many equal ones are paired by
// their units, so the update stays two ops a letter.
TEST(UpdateText, ScatteredSubstitutionsAmongEqualLinesStayInProportion) {
  std::string line;
  for (int i = 0; i < 60; ++i) line += static_cast<char>('a' + i % 26);
  std::string from;
  while (from.size() < 1'000'000) from += line + "\n";
  std::string to = from;
  std::mt19937_64 rng(5);
  for (int k = 0; k < 3000;) {
    const std::size_t at = rng() % to.size();
    if (to[at] == '\n' || to[at] != from[at]) continue;
    to[at] = to[at] == 'z' ? 'a' : static_cast<char>(to[at] + 1);
    ++k;
  }
  AutoCommit doc = AutoCommit::new_with_encoding(TextEncoding::UnicodeCodePoint);
  const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
  ASSERT_TRUE(doc.splice_text(text, 0, 0, from));
  doc.commit();
  ASSERT_TRUE(doc.update_text(text, to));
  EXPECT_TRUE(*doc.text(text) == to);
  EXPECT_LE(doc.pending_ops(), 2 * 3000 * 11 / 10);
}

// Every line of a long text changed (too many for a search by lines), with a line added at
// the start or the end: each line's edit stays at its own line's start, where its text changed.
TEST(UpdateText, EveryLineChangedKeepsEachEditInItsLine) {
  using E = text_diff::TextEdit;
  std::string from, escaped;
  std::set<std::size_t> starts;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "- [ ] item " + std::to_string(i) + " of the list\n";
    starts.insert(from.size());
    from += line;
    escaped += "# \\" + line;
  }
  starts.insert(from.size());
  // The line added at the start goes in with the first line's edit.
  for (const auto& [to, places] : {std::pair<std::string, std::size_t>{escaped + "#\n", 3001},
                                   std::pair<std::string, std::size_t>{"A heading\n" + escaped, 3000}}) {
    const std::vector<E> edits = text_diff::text_edits(from, to);
    std::string rebuilt;
    std::size_t at = 0;
    for (const E& e : edits) {
      EXPECT_EQ(e.deleted, 0u);
      EXPECT_TRUE(starts.contains(e.at)) << e.at;
      rebuilt += from.substr(at, e.at - at) + e.inserted;
      at = e.at + e.deleted;
    }
    EXPECT_EQ(rebuilt + from.substr(at), to);
    EXPECT_EQ(edits.size(), places);
  }
}

// Long texts of letters, accents, emoji, flags and line ends, some elements holding several
// characters, changed at thousands of places (past the exact search) and changed back: each
// update leaves exactly the text asked for, in every encoding.
TEST(UpdateText, LongTextsChangedAtThousandsOfPlacesEndAsAsked) {
  const std::vector<std::string> atoms{"a", "b", "c", " ", "\n", "\r\n", "\xC3\xA9", "e" + kAcute, kGrin,
                                       "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", "\xE0\xA4\x95", "x"};
  std::mt19937_64 rng(11);
  const auto atom = [&] { return atoms[rng() % atoms.size()]; };
  for (const TextEncoding enc : kEncodings) {
    AutoCommit doc = AutoCommit::new_with_encoding(enc);
    const ExId text = *doc.put_object(kRoot, "t", ObjType::Text);
    std::vector<std::string> pieces;
    for (int i = 0; i < 12'000; ++i) pieces.push_back(atom());
    // Typed a line at a time, with a word put in whole now and then.
    for (std::size_t i = 0; i < pieces.size(); i += 40) {
      std::string line;
      for (std::size_t j = i; j < std::min(i + 40, pieces.size()); ++j) line += pieces[j];
      ASSERT_TRUE(doc.splice_text(text, doc.length(text), 0, line));
      if (i % 400 == 0) {
        ASSERT_TRUE(doc.insert(text, doc.length(text), ScalarValue::str("word" + kGrin)));
      }
    }
    doc.commit();
    const std::string from = *doc.text(text);
    std::string to;
    std::size_t since_break = 0;
    for (const auto& p : pieces) {
      const auto r = rng() % 10;
      if (r == 0) to += atom();            // replaced
      else if (r == 1) to += p + atom();   // one more after it
      else if (r != 2) to += p;            // else removed
      if (++since_break % 37 == 0) to += "\n";
    }
    ASSERT_TRUE(doc.update_text(text, to));
    ASSERT_TRUE(*doc.text(text) == to) << "encoding " << static_cast<int>(enc);
    EXPECT_EQ(doc.length(text), width(enc, to)) << "encoding " << static_cast<int>(enc);
    doc.commit();
    ASSERT_TRUE(doc.update_text(text, from));
    ASSERT_TRUE(*doc.text(text) == from) << "encoding " << static_cast<int>(enc);
    EXPECT_EQ(doc.length(text), width(enc, from)) << "encoding " << static_cast<int>(enc);
  }
}

// One line of letters, or one paragraph of words, with no line break and too long to search
// whole, its first and last sixths rewritten (the first one letter longer) while a peer deletes
// 40 characters in the middle: the middle keeps its characters, so the update costs about what
// the rewritten sixths hold and the peer's deletion holds after the merge, in every encoding.
TEST(UpdateText, ARewriteAtBothEndsOfALongLineKeepsItsMiddle) {
  const std::vector<std::string> words{"garden", "basil", "fence", "the", "a", "water", "tomatoes", "and",
                                       "caf\xC3\xA9", "before", "heat", "budget", "gate", "na\xC3\xAFve", "shed",
                                       "roof", "paint", "north", kGrin, "bed", "check", "wrote"};
  for (const bool prose : {false, true}) {
    std::mt19937_64 rng(prose ? 21 : 12);
    // n characters, whole: a letter, now and then an accented one or an emoji; or words.
    const auto make = [&](std::size_t n) {
      std::vector<std::string> chars;
      while (chars.size() < n) {
        const auto r = rng() % 200;
        if (!prose) {
          chars.push_back(r == 0 ? kGrin : r == 1 ? "\xC3\xA9" : std::string(1, static_cast<char>('a' + rng() % 26)));
          continue;
        }
        for (const auto c : grapheme_cluster_slices(words[rng() % words.size()])) chars.emplace_back(c);
        chars.push_back(r < 20 ? ". " : r < 40 ? ", " : " ");
      }
      chars.resize(n);
      std::string s;
      for (const auto& c : chars) s += c;
      return s;
    };
    constexpr std::size_t n = 120'000, sixth = n / 6;
    const std::string first = make(sixth), middle = make(n - 2 * sixth), last = make(sixth);
    const std::string first_new = make(sixth + 1), last_new = make(sixth);
    const std::string base = first + middle + last, changed = first_new + middle + last_new;
    // The peer's deletion: 40 characters from the middle of the middle.
    std::size_t cut = first.size() + middle.size() / 2;
    while ((static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) ++cut;
    std::size_t cut_end = cut;
    for (int i = 0; i < 40; ++i)
      for (++cut_end; (static_cast<unsigned char>(base[cut_end]) & 0xC0) == 0x80;) ++cut_end;
    std::string merged = changed;
    merged.erase(cut + first_new.size() - first.size(), cut_end - cut);
    const std::size_t rewritten = width(TextEncoding::UnicodeCodePoint, first + first_new + last + last_new);
    for (const TextEncoding enc : kEncodings) {
      AutoCommit source = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
      const ExId text = *source.put_object(kRoot, "t", ObjType::Text);
      ASSERT_TRUE(source.splice_text(text, 0, 0, base));
      source.commit();
      AutoCommit peer = source.fork().with_actor(test::actor_n(2));
      const auto at = [&](std::size_t byte) { return width(enc, std::string_view(base).substr(0, byte)); };
      ASSERT_TRUE(peer.splice_text(text, at(cut), static_cast<std::ptrdiff_t>(at(cut_end) - at(cut)), ""));
      peer.commit();
      ASSERT_TRUE(source.update_text(text, changed));
      ASSERT_TRUE(*source.text(text) == changed);
      EXPECT_LE(source.pending_ops(), rewritten * 12 / 10) << "prose " << prose << " encoding " << static_cast<int>(enc);
      source.commit();
      ASSERT_TRUE(source.merge(peer));
      ASSERT_TRUE(peer.merge(source));
      EXPECT_TRUE(*source.text(text) == merged) << "prose " << prose << " encoding " << static_cast<int>(enc);
      EXPECT_TRUE(*peer.text(text) == merged) << "prose " << prose << " encoding " << static_cast<int>(enc);
    }
  }
}

// Two computers paste a new version of the same sentence: after they merge, each replaced word
// reads as both new words side by side, never as letters of both, whichever merges first.
TEST(UpdateText, ConcurrentReplacementsOfOneWordMergeAsWholeWords) {
  const std::string base = "The gate is red and the fence is blue.";
  const std::string d_text = "The gate is green and the fence is white.";
  const std::string e_text = "The gate is black and the fence is yellow.";
  std::vector<std::string> whole_words;
  for (const std::string gate : {"greenblack", "blackgreen"})
    for (const std::string fence : {"whiteyellow", "yellowwhite"})
      whole_words.push_back("The gate is " + gate + " and the fence is " + fence + ".");
  for (const TextEncoding enc : kEncodings) {
    for (const bool d_first : {true, false}) {
      const std::string merged = test::merged_updates(enc, base, d_text, e_text, d_first);
      EXPECT_NE(std::find(whole_words.begin(), whole_words.end(), merged), whole_words.end())
          << merged << " encoding " << static_cast<int>(enc);
    }
  }
}

// A long note reworded in every section on one computer, and on another reworded, undone and
// redone (each an update): past the exact search, every replaced word merges as the two new
// words side by side.
TEST(UpdateText, ALongNoteRewordedOnTwoComputersMergesAsWholeWords) {
  std::string base, reworded, merged;
  for (int section = 0; section < 100; ++section) {
    const std::string head = "## Week " + std::to_string(section) + "\n\n";
    const std::string tail = " had fresh basil again; we wrote down the budget for section " +
                             std::to_string(section) + ".\n\n- [ ] ";
    const std::string bed = " bed " + std::to_string(section % 4) + " before the heat\n\n";
    base += head + "The caf\xC3\xA9 on the corner" + tail + "water" + bed;
    reworded += head + "The bakery by the station" + tail + "feed" + bed;
    merged += head + "The bakerybakery byby the stationstation" + tail + "feedfeed" + bed;
  }
  for (const TextEncoding enc : kEncodings) {
    AutoCommit here = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
    const ExId text = *here.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(here.splice_text(text, 0, 0, base));
    here.commit();
    AutoCommit there = here.fork().with_actor(test::actor_n(2));
    ASSERT_TRUE(here.update_text(text, reworded));
    here.commit();
    for (const std::string* to : {&reworded, &base, &reworded}) {
      ASSERT_TRUE(there.update_text(text, *to));
      there.commit();
    }
    ASSERT_TRUE(here.merge(there));
    ASSERT_TRUE(there.merge(here));
    EXPECT_TRUE(*here.text(text) == merged) << "encoding " << static_cast<int>(enc);
    EXPECT_TRUE(*there.text(text) == merged) << "encoding " << static_cast<int>(enc);
  }
}

// The edits an update makes, in bytes of the old text: placed and widened as the update places
// them, and rebuilding the new text from the old.
TEST(UpdateText, TextEditsAreTheUpdatesEdits) {
  using E = text_diff::TextEdit;
  EXPECT_EQ(text_diff::text_edits("same", "same"), std::vector<E>{});
  EXPECT_EQ(text_diff::text_edits("- milk\n- bread\n", "- milk\n- butter\n- bread\n"),
            (std::vector<E>{{.at = 7, .deleted = 0, .inserted = "- butter\n"}}));
  EXPECT_EQ(text_diff::text_edits("I saw teh cat.", "I saw the cat."),
            (std::vector<E>{{.at = 6, .deleted = 3, .inserted = "the"}}));
  EXPECT_EQ(text_diff::text_edits("caf\xC3\xA9 au lait", "caf\xC3\xA9 lait"), (std::vector<E>{{.at = 6, .deleted = 3, .inserted = ""}}));
  std::mt19937_64 rng(9);
  const std::vector<std::string> pieces{"a", "b", " ", "\n", "\r\n", kAcute, kGrin, "\xC3\xA9", "line "};
  for (int round = 0; round < 200; ++round) {
    std::string from, to;
    for (std::size_t i = 0, n = rng() % 20; i < n; ++i) {
      const std::string& p = pieces[rng() % pieces.size()];
      from += p;
      to += rng() % 4 == 0 ? pieces[rng() % pieces.size()] : p;
    }
    std::string rebuilt;
    std::size_t at = 0;
    for (const E& e : text_diff::text_edits(from, to)) {
      ASSERT_LE(at, e.at);
      rebuilt += from.substr(at, e.at - at) + e.inserted;
      at = e.at + e.deleted;
    }
    EXPECT_EQ(rebuilt + from.substr(at), to) << "round " << round;
  }
}

TEST(UpdateText, ConcurrentUpdatesMergeInEveryEncoding) {
  for (const TextEncoding enc : kEncodings) {
    AutoCommit source = AutoCommit::new_with_encoding(enc).with_actor(test::actor_n(1));
    const ExId text = *source.put_object(kRoot, "t", ObjType::Text);
    ASSERT_TRUE(source.update_text(text, "hello world"));
    ASSERT_TRUE(source.mark(text, marks::Mark{0, 5, "bold", ScalarValue::boolean(true)},
                            transaction::ExpandMark::After));
    source.commit();
    AutoCommit fork = source.fork().with_actor(test::actor_n(2));
    ASSERT_TRUE(fork.update_text(text, "hello brave world"));
    ASSERT_TRUE(source.update_text(text, "hello world!"));
    ASSERT_TRUE(source.merge(fork));
    ASSERT_TRUE(fork.merge(source));
    for (AutoCommit* d : {&source, &fork}) {
      EXPECT_EQ(*d->text(text), "hello brave world!");
      EXPECT_EQ(*d->marks(text), (std::vector<marks::Mark>{{0, 5, "bold", ScalarValue::boolean(true)}}));
    }
    AutoCommit a, b;  // saves name the saving actor: compare fresh documents holding each
    ASSERT_TRUE(a.merge(source));
    ASSERT_TRUE(b.merge(fork));
    EXPECT_EQ(a.save(), b.save());
  }
}

}  // namespace
}  // namespace plait
