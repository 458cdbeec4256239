// A diff's script placed in one walk along a plain text's rows makes what its splices made one
// by one make: the text, every op with its id, key and predecessors, the logged splices, the
// change, the saved document; and a rollback leaves the document as it was. Texts with a
// history of typing, pastes, deletions and writers merged in any order, in each encoding that
// counts characters or code units.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plait/engine/debug_forms.h"
#include "plait/engine/plait.h"
#include "plait/engine/transaction/manual_transaction.h"
#include "tests/engine/change_fixtures.h"

namespace plait {
namespace {

using transaction::TextScript;
using Kind = TextScript::Step::Kind;

const ExId kRoot;
constexpr TextEncoding kEncodings[] = {TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                       TextEncoding::Utf16CodeUnit};

std::string random_text(std::mt19937_64& rng, std::size_t n) {
  static const std::vector<std::string> pieces{"a", "b", "c", " ", "\n", "\xC3\xA9", "\xE0\xA4\x95",
                                               "\xF0\x9F\x98\x80", "- [ ] "};
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
  return s;
}

// The text's positions at each character's start and at its end, in the encoding's units.
std::vector<std::size_t> boundaries(TextEncoding enc, const std::string& text) {
  std::vector<std::size_t> at{0};
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80) ++len;
    at.push_back(at.back() + width(enc, std::string_view(text).substr(i, len)));
    i += len;
  }
  return at;
}

// A random splice by one writer: typing, a paste, or a deletion.
void random_edit(Plait& doc, const ExId& text, std::mt19937_64& rng) {
  auto tx = doc.transaction();
  for (std::size_t edits = 1 + rng() % 4; edits > 0; --edits) {
    const auto b = boundaries(doc.text_encoding(), *doc.text_for(text));
    const std::size_t now = b.size() - 1;
    const std::size_t from = rng() % (now + 1);
    switch (rng() % 3) {
      case 0:
        EXPECT_TRUE(tx.inner_mut().splice_text(doc, tx.patch_log(), text, b[from], 0, random_text(rng, 1 + rng() % 3)));
        break;
      case 1:
        EXPECT_TRUE(tx.inner_mut().splice_text(doc, tx.patch_log(), text, b[from], 0, random_text(rng, 20 + rng() % 200)));
        break;
      default: {
        const std::size_t to = std::min(now, from + rng() % 30);
        EXPECT_TRUE(tx.inner_mut().splice_text(doc, tx.patch_log(), text, b[from],
                                               static_cast<std::ptrdiff_t>(b[to] - b[from]), ""));
      }
    }
  }
  (void)std::move(tx).commit();
}

// A text written by three writers over a few rounds, merged in random pairs, then all into one.
Plait history(TextEncoding enc, std::mt19937_64& rng, ExId& text) {
  std::vector<Plait> writers;
  writers.push_back(Plait(enc).with_actor(test::actor_n(1)));
  {
    auto tx = writers[0].transaction();
    text = *tx.inner_mut().put_object(writers[0], tx.patch_log(), kRoot, "t", ObjType::Text);
    EXPECT_TRUE(tx.inner_mut().splice_text(writers[0], tx.patch_log(), text, 0, 0, random_text(rng, 300)));
    (void)std::move(tx).commit();
  }
  writers.push_back(writers[0].fork().with_actor(test::actor_n(2)));
  writers.push_back(writers[0].fork().with_actor(test::actor_n(3)));
  for (std::size_t round = 0, rounds = 1 + rng() % 5; round < rounds; ++round) {
    for (Plait& w : writers) random_edit(w, text, rng);
    const std::size_t a = rng() % 3, b = rng() % 3;
    if (a != b) {
      EXPECT_TRUE(writers[a].merge(writers[b]));
    }
  }
  EXPECT_TRUE(writers[0].merge(writers[1]));
  EXPECT_TRUE(writers[0].merge(writers[2]));
  return std::move(writers[0]);
}

// A script over the text: stretches kept, removed and inserted, next to each other in any order.
TextScript random_script(TextEncoding enc, const std::string& current, std::mt19937_64& rng) {
  const auto at = boundaries(enc, current);
  const std::size_t chars = at.size() - 1;
  std::size_t i = rng() % 3 == 0 ? 0 : rng() % (chars / 4 + 1);
  TextScript script;
  script.start = at[i];
  while (i < chars) {
    const std::size_t k = std::min(chars - i, std::size_t{1} + rng() % 12);
    switch (rng() % 4) {
      case 0:
      case 1:
        script.steps.push_back({.kind = Kind::Keep, .width = at[i + k] - at[i], .text = {}});
        i += k;
        break;
      case 2:
        script.steps.push_back({.kind = Kind::Remove, .width = at[i + k] - at[i], .text = {}});
        i += k;
        break;
      default:
        script.steps.push_back({.kind = Kind::Insert, .width = 0, .text = {}});
    }
  }
  if (rng() % 2) script.steps.push_back({.kind = Kind::Insert, .width = 0, .text = {}});
  return script;
}

// Gives each insertion of the script its text, kept in texts.
void fill_insertions(TextEncoding enc, TextScript& script, std::vector<std::string>& texts, std::mt19937_64& rng) {
  texts.reserve(script.steps.size());
  for (TextScript::Step& step : script.steps) {
    if (step.kind != Kind::Insert) continue;
    texts.push_back(random_text(rng, rng() % 3 == 0 ? 1 : 1 + rng() % 40));
    step.text = texts.back();
    step.width = width(enc, step.text);
  }
}

std::string describe(const std::vector<op_set2::TxOp>& ops) {
  std::ostringstream out;
  for (const op_set2::TxOp& op : ops) {
    out << debug(op.id) << " " << debug(op.obj) << " ";
    if (const auto* e = std::get_if<ElemId>(&op.key)) out << debug(*e);
    out << " ins=" << op.insert << " act=" << static_cast<int>(op.action) << " val="
        << (op.value.is(ScalarKind::Str) ? std::string(op.value.as_str()) : std::string("-")) << " pred=";
    for (const OpId& p : op.pred) out << debug(p) << ",";
    out << " at=" << op.index << " row=" << op.pos << " type=" << debug(op.obj_type) << "\n";
  }
  return out.str();
}

std::string describe(const patches::PatchLog& log) {
  std::ostringstream out;
  for (const auto& [obj, e] : log.events()) {
    if (const auto* s = std::get_if<patches::event::Splice>(&e.v)) {
      out << "+" << s->index << " " << s->text << " " << s->marks.size() << "\n";
    } else if (const auto* d = std::get_if<patches::event::DeleteSeq>(&e.v)) {
      out << "-" << d->index << " " << d->num << "\n";
    } else {
      out << "?\n";
    }
  }
  return out.str();
}

struct Applied {
  std::string text, ops, log;
  std::optional<ChangeHash> change;
  std::vector<std::uint8_t> saved;
};

// The script applied to a copy of doc by a new writer: in one walk, or splice by splice.
Applied apply(const Plait& doc, const ExId& text, const TextScript& script, bool one_pass) {
  Plait copy = doc.fork().with_actor(test::actor_n(9));
  auto tx = copy.transaction_log_patches(patches::PatchLog::active());
  if (one_pass) {
    EXPECT_TRUE(tx.inner_mut().splice_in_one_pass(copy, tx.patch_log(), *copy.exid_to_obj(text), script));
  } else {
    std::size_t at = script.start;
    for (const TextScript::Step& step : script.steps) {
      if (step.kind == Kind::Insert) {
        EXPECT_TRUE(tx.inner_mut().splice_text(copy, tx.patch_log(), text, at, 0, step.text));
      } else if (step.kind == Kind::Remove) {
        EXPECT_TRUE(tx.inner_mut().splice_text(copy, tx.patch_log(), text, at, static_cast<std::ptrdiff_t>(step.width), ""));
      }
      if (step.kind != Kind::Remove) at += step.width;
    }
  }
  Applied out{*copy.text_for(text), describe(tx.inner().operations()), describe(tx.patch_log()), {}, {}};
  out.change = std::move(tx).commit().first;
  out.saved = copy.save();
  return out;
}

TEST(TextScript, OneWalkMakesWhatTheSplicesMake) {
  for (const TextEncoding enc : kEncodings) {
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
      std::mt19937_64 rng(seed);
      ExId text;
      const Plait doc = history(enc, rng, text);
      TextScript script = random_script(enc, *doc.text_for(text), rng);
      std::vector<std::string> texts;
      fill_insertions(enc, script, texts, rng);
      const Applied walked = apply(doc, text, script, true);
      const Applied spliced = apply(doc, text, script, false);
      const std::string where = "encoding " + debug(enc) + ", seed " + std::to_string(seed);
      ASSERT_EQ(walked.text, spliced.text) << where;
      EXPECT_EQ(walked.ops, spliced.ops) << where;
      EXPECT_EQ(walked.log, spliced.log) << where;
      EXPECT_EQ(walked.change, spliced.change) << where;
      EXPECT_TRUE(walked.saved == spliced.saved) << where;
      // Taken back, the walk's ops leave nothing behind.
      Plait copy = doc.fork().with_actor(test::actor_n(9));
      const std::vector<std::uint8_t> before = copy.save();
      auto tx = copy.transaction();
      ASSERT_TRUE(tx.inner_mut().splice_in_one_pass(copy, tx.patch_log(), *copy.exid_to_obj(text), script));
      (void)std::move(tx).rollback();
      EXPECT_TRUE(copy.save() == before) << where;
      EXPECT_EQ(*copy.text_for(text), *doc.text_for(text)) << where;
    }
  }
}

// A text holding a mark, or a value put over one of its characters, is no plain text: the walk
// declines and changes nothing, and the script goes splice by splice.
TEST(TextScript, TextsThatAreNotPlainGoSpliceBySplice) {
  for (const bool marked : {true, false}) {
    std::mt19937_64 rng(7);
    Plait doc = Plait(TextEncoding::UnicodeCodePoint).with_actor(test::actor_n(1));
    ExId text;
    {
      auto tx = doc.transaction();
      text = *tx.inner_mut().put_object(doc, tx.patch_log(), kRoot, "t", ObjType::Text);
      EXPECT_TRUE(tx.inner_mut().splice_text(doc, tx.patch_log(), text, 0, 0, random_text(rng, 400)));
      if (marked) {
        EXPECT_TRUE(tx.inner_mut().mark(doc, tx.patch_log(), text, marks::Mark{5, 9, "bold", ScalarValue::boolean(true)},
                                        transaction::ExpandMark::After));
      } else {
        EXPECT_TRUE(tx.inner_mut().local_op(doc, tx.patch_log(), *doc.exid_to_obj(text), Prop(std::size_t{3}),
                                            types::Put{ScalarValue(std::string("z"))}));
      }
      (void)std::move(tx).commit();
    }
    TextScript script = random_script(TextEncoding::UnicodeCodePoint, *doc.text_for(text), rng);
    std::vector<std::string> texts;
    fill_insertions(TextEncoding::UnicodeCodePoint, script, texts, rng);
    ASSERT_GE(script.places(), 16u);
    Plait copy = doc.fork().with_actor(test::actor_n(9));
    auto tx = copy.transaction();
    EXPECT_FALSE(tx.inner_mut().splice_in_one_pass(copy, tx.patch_log(), *copy.exid_to_obj(text), script));
    EXPECT_EQ(tx.pending_ops(), 0u);
    EXPECT_EQ(*copy.text_for(text), *doc.text_for(text));
    EXPECT_TRUE(tx.inner_mut().splice_text_script(copy, tx.patch_log(), text, script));
    EXPECT_EQ(*copy.text_for(text), apply(doc, text, script, false).text);
    (void)std::move(tx).commit();
  }
}

}  // namespace
}  // namespace plait
