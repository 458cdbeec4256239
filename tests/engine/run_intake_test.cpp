// A received change's runs of inserted characters are taken in as runs: the document, its
// heads, its saved bytes and the patches a reader gets (down to the units their texts count)
// are exactly those of taking every character in as an op of its own, in one batch, change by
// change and by merge; the patches replay onto what the reader held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "plait/engine/autocommit.h"
#include "plait/engine/op_set2/change/batch_apply.h"
#include "plait/engine/patches/patch_debug.h"
#include "plait/engine/storage/change.h"
#include "plait/engine/text_encoding.h"
#include "tests/engine/hydrate_patching.h"

namespace plait {
namespace {

using S = ScalarValue;
using Edit = std::function<void(AutoCommit&, const ExId& text, const ExId& list)>;

std::string repeated(const std::string& s, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

// Several kilobytes in every width of UTF-8; clusters of several code points; plain ASCII.
const std::string kWide = repeated("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 ", 700);
const std::string kClusters = repeated("e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7x", 300);
const std::string kAscii = repeated("plain words ", 400);

// What a reader holds once it took the writer's changes in.
struct Held {
  std::string text;
  std::vector<std::uint8_t> saved;
  std::vector<ChangeHash> heads;
  std::vector<std::string> patches;
  bool operator==(const Held&) const = default;
};

class RunIntake : public ::testing::TestWithParam<TextEncoding> {
 protected:
  void SetUp() override {
    base_ = AutoCommit::new_with_encoding(GetParam()).with_actor(ActorId(std::vector<std::uint8_t>{0x10}));
    text_ = *base_.put_object(ExId(), "text", ObjType::Text);
    list_ = *base_.put_object(ExId(), "list", ObjType::List);
    ASSERT_TRUE(base_.splice_text(text_, 0, 0, "base text"));
    base_.commit();
  }
  void TearDown() override { op_set2::set_intake_runs(true); }

  // The writer's edits taken in by a reader (which first makes its own, if any) three ways,
  // each with runs and op by op; the two must agree, and the reader must show the writer's text.
  void check(const Edit& writes, const Edit& own = nullptr) {
    AutoCommit writer = base_.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x20}));
    writes(writer, text_, list_);
    writer.commit();
    const std::vector<ChangeHash> from = base_.get_heads();
    const std::vector<std::uint8_t> batch = writer.save_after(from);
    std::vector<std::vector<std::uint8_t>> one_by_one;
    for (auto& c : writer.get_changes(from)) {
      const auto b = c.bytes();
      one_by_one.emplace_back(b.begin(), b.end());
    }
    ASSERT_FALSE(one_by_one.empty());
    const auto take = [&](bool runs, const std::function<void(AutoCommit&)>& in) {
      op_set2::set_intake_runs(runs);
      AutoCommit reader = base_.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x05}));
      if (own) {
        own(reader, text_, list_);
        reader.commit();
      }
      reader.update_diff_cursor();
      hydrate::Value shown = reader.hydrate();
      in(reader);
      Held h;
      h.text = *reader.text(text_);
      h.heads = reader.get_heads();
      for (const auto& p : reader.diff_incremental()) {
        const auto* splice = std::get_if<patches::action::SpliceText>(&p.action);
        const std::string units = splice ? " in " + std::to_string(splice->value.len()) + " units" : "";
        h.patches.push_back(patches::debug(p) + units);
        if (std::holds_alternative<patches::action::Mark>(p.action)) continue;
        const auto err = test::apply_patch(shown, p, GetParam());
        EXPECT_FALSE(err) << err->message() << " applying " << patches::debug(p);
      }
      EXPECT_TRUE(test::without_conflicts(shown) == test::without_conflicts(reader.hydrate()));
      h.saved = reader.save();
      op_set2::set_intake_runs(true);
      return h;
    };
    const std::vector<std::pair<const char*, std::function<void(AutoCommit&)>>> ways = {
        {"one batch", [&](AutoCommit& r) { ASSERT_TRUE(r.load_incremental(batch)); }},
        {"change by change",
         [&](AutoCommit& r) {
           for (const auto& b : one_by_one) ASSERT_TRUE(r.load_incremental(b));
         }},
        // The later changes wait in the queue until the first arrives.
        {"last change first",
         [&](AutoCommit& r) {
           for (auto b = one_by_one.rbegin(); b != one_by_one.rend(); ++b) ASSERT_TRUE(r.load_incremental(*b));
         }},
        {"merge", [&](AutoCommit& r) { ASSERT_TRUE(r.merge(writer)); }},
    };
    for (const auto& [way, in] : ways) {
      SCOPED_TRACE(way);
      const Held runs = take(true, in);
      const Held ops = take(false, in);
      EXPECT_EQ(runs.text, ops.text);
      EXPECT_EQ(runs.heads, ops.heads);
      EXPECT_EQ(runs.patches, ops.patches);
      EXPECT_TRUE(runs.saved == ops.saved);
      if (!own) {
        EXPECT_EQ(runs.text, *writer.text(text_));
      }
      // The taken-in document saves and loads as itself.
      auto loaded = AutoCommit::load(runs.saved);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(*loaded->text(text_), runs.text);
    }
  }

  AutoCommit base_;
  ExId text_;
  ExId list_;
};

TEST_P(RunIntake, PastesOfEveryWidth) {
  for (const std::string* paste : {&kAscii, &kWide, &kClusters}) {
    check([&](AutoCommit& w, const ExId& t, const ExId&) { ASSERT_TRUE(w.splice_text(t, 4, 0, *paste)); });
  }
}

TEST_P(RunIntake, RunsInterruptedByDeletesAndTyping) {
  const std::vector<Edit> edits = {
      // Cut inside the paste in the change that made it.
      [](AutoCommit& w, const ExId& t, const ExId&) {
        ASSERT_TRUE(w.splice_text(t, 0, 0, kWide));
        ASSERT_TRUE(w.splice_text(t, 10, 25, ""));
        ASSERT_TRUE(w.splice_text(t, 500, 1, "Q"));
      },
      // Later changes type into the paste, delete across its end and after its last character.
      [](AutoCommit& w, const ExId& t, const ExId&) {
        ASSERT_TRUE(w.splice_text(t, 9, 0, kWide));
        w.commit();
        ASSERT_TRUE(w.splice_text(t, 300, 0, "typed"));
        w.commit();
        const std::size_t end = w.length(t);
        ASSERT_TRUE(w.splice_text(t, end - 20, 15, ""));
        w.commit();
        ASSERT_TRUE(w.splice_text(t, w.length(t), 0, "tail"));
        w.commit();
        ASSERT_TRUE(w.splice_text(t, 0, 0, kAscii));
      },
      // Pastes into two places of one change, and a paste over the base text.
      [](AutoCommit& w, const ExId& t, const ExId&) {
        ASSERT_TRUE(w.splice_text(t, 2, 3, kAscii));
        ASSERT_TRUE(w.splice_text(t, 0, 0, kWide));
        ASSERT_TRUE(w.splice_text(t, w.length(t) - 1, 1, kClusters));
      },
  };
  for (const Edit& e : edits) check(e);
}

// Keystrokes that join what comes before them into one cluster, or pair up, each an element
// counting its own units: an accent typed after its letter, emoji joined by a joiner, flag
// halves; typed behind the base text's last letter, and behind one inside it.
TEST_P(RunIntake, KeystrokesThatJoinIntoClusters) {
  const std::string accent = "\xCC\x81", smile = "\xF0\x9F\x98\x80", joiner = "\xE2\x80\x8D",
                    woman = "\xF0\x9F\x91\xA9", flag_d = "\xF0\x9F\x87\xA9", flag_e = "\xF0\x9F\x87\xAA";
  const std::vector<std::string> keys{accent, "a", accent, "a", smile, joiner, woman, flag_d, flag_e, flag_d, "x"};
  for (const std::size_t at : {std::size_t{9}, std::size_t{4}}) {
    SCOPED_TRACE(at);
    check([&](AutoCommit& w, const ExId& t, const ExId&) {
      std::size_t to = at;
      for (const auto& key : keys) {
        ASSERT_TRUE(w.splice_text(t, to, 0, key));
        to += width(GetParam(), key);
      }
    });
  }
}

TEST_P(RunIntake, ChangesWhoseOpsAreNotRuns) {
  check([](AutoCommit& w, const ExId& t, const ExId& l) {
    ASSERT_TRUE(w.put(ExId(), "n", S::int_(4)));
    ASSERT_TRUE(w.put(ExId(), "c", S::counter(1)));
    ASSERT_TRUE(w.increment(ExId(), "c", 2));
    // A list of strings is inserted as a chain like a text's characters.
    ASSERT_TRUE(w.splice(l, 0, 0, {S::str("x"), S::str("y"), S::str("\xE4\xB8\xAD"), S::int_(3), S::str("z")}));
    ASSERT_TRUE(w.splice(l, 1, 1, {}));
    ASSERT_TRUE(w.splice_text(t, 1, 2, "ab"));
    ASSERT_TRUE(w.mark(t, marks::Mark{0, 3, "bold", S::boolean(true)}, transaction::ExpandMark::After));
    ASSERT_TRUE(w.splice_text(t, 2, 0, "in the mark"));
    ASSERT_TRUE(w.delete_(t, std::size_t{0}));
  });
}

TEST_P(RunIntake, PastesAtOnePlaceMerged) {
  // The reader pasted at the same place first; its actor sorts before the writer's and then
  // after it, so the writer's run lands before the reader's and after it.
  for (std::uint8_t reader_actor : {0x05, 0x30}) {
    SCOPED_TRACE(static_cast<int>(reader_actor));
    check([](AutoCommit& w, const ExId& t, const ExId&) { ASSERT_TRUE(w.splice_text(t, 4, 0, kWide)); },
          [&](AutoCommit& r, const ExId& t, const ExId&) {
            r.set_actor(ActorId(std::vector<std::uint8_t>{reader_actor}));
            ASSERT_TRUE(r.splice_text(t, 4, 0, kAscii));
          });
  }
}

// The writer types inside its paste before sending it: next to its first and last
// characters, in the middle, after its end, then cuts inside it; the paste and the typing
// arrive together, with a third writer's paste. A list of strings pasted and typed into
// likewise. Taken in on its own and by a reader who pasted at the same place, whose actor
// sorts before the writer's and after.
TEST_P(RunIntake, PasteTypedIntoBeforeItIsSent) {
  const auto typed_into = [](const std::string& paste) -> Edit {
    return [&paste](AutoCommit& w, const ExId& t, const ExId& l) {
      // A third writer's paste, merged in before the typing, has ids among the writer's.
      AutoCommit third = w.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x40}));
      ASSERT_TRUE(third.splice_text(t, 9, 0, "abc"));
      third.commit();
      ASSERT_TRUE(third.splice_text(t, 9, 0, kAscii));
      third.commit();
      const std::size_t before = w.length(t);
      ASSERT_TRUE(w.splice_text(t, 4, 0, paste));
      const std::size_t pasted = w.length(t) - before;
      std::vector<S> items;
      for (int i = 0; i < 300; ++i) items.push_back(S::str(i % 7 == 0 ? "\xE4\xB8\xAD" : "w"));
      ASSERT_TRUE(w.splice(l, 0, 0, items));
      w.commit();
      ASSERT_TRUE(w.merge(third));
      for (const std::size_t at : {4 + pasted, 3 + pasted, 4 + pasted / 2, std::size_t{5}, std::size_t{4}}) {
        ASSERT_TRUE(w.splice_text(t, at, 0, "k"));
        w.commit();
      }
      ASSERT_TRUE(w.splice(l, 150, 0, {S::str("typed")}));
      ASSERT_TRUE(w.splice_text(t, 4 + pasted / 3, 12, ""));
      ASSERT_TRUE(w.splice_text(t, 4 + pasted / 3, 0, "xy"));
      w.commit();
      ASSERT_TRUE(w.splice(l, 20, 3, {}));
    };
  };
  for (const std::string* paste : {&kAscii, &kWide, &kClusters}) {
    check(typed_into(*paste));
    for (std::uint8_t reader_actor : {0x05, 0x30}) {
      SCOPED_TRACE(static_cast<int>(reader_actor));
      check(typed_into(*paste), [&](AutoCommit& r, const ExId& t, const ExId&) {
        r.set_actor(ActorId(std::vector<std::uint8_t>{reader_actor}));
        ASSERT_TRUE(r.splice_text(t, 4, 0, kAscii));
      });
    }
  }
}

// A merge hands out the other document's newest large change as it was recorded rather than
// rebuilding it, also with small changes after it: byte for byte what a rebuild gives, in the
// same place among the others, and never once a fork at earlier heads took it out.
TEST_P(RunIntake, MergeTakesTheNewestChangeAsARebuildWould) {
  AutoCommit writer = base_.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x20}));
  const std::vector<Edit> edits = {
      [](AutoCommit& w, const ExId& t, const ExId&) { ASSERT_TRUE(w.splice_text(t, 4, 0, kWide)); },
      [](AutoCommit& w, const ExId& t, const ExId&) { ASSERT_TRUE(w.splice_text(t, 1, 1, "x")); },
      [](AutoCommit& w, const ExId& t, const ExId&) { ASSERT_TRUE(w.splice_text(t, 0, 0, kClusters)); },
  };
  std::vector<std::vector<ChangeHash>> heads;
  for (const Edit& e : edits) {
    heads.push_back(writer.get_heads());
    e(writer, text_, list_);
    writer.commit();
    // The newest change is large after the first and last edits; after the second a small
    // one follows the large one.
    auto loaded = AutoCommit::load(writer.save());
    ASSERT_TRUE(loaded);
    AutoCommit reader = base_.fork();
    const auto kept = reader.get_changes_added(writer);
    const auto rebuilt = reader.get_changes_added(*loaded);
    ASSERT_EQ(kept.size(), rebuilt.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].hash(), rebuilt[i].hash());
      EXPECT_TRUE(std::ranges::equal(kept[i].raw_bytes(), rebuilt[i].raw_bytes()));
    }
    ASSERT_TRUE(reader.merge(writer));
    EXPECT_EQ(*reader.text(text_), *writer.text(text_));
  }
  // Forks before the last paste and before the first: the paste is not theirs to hand out.
  for (std::size_t back : {2u, 0u}) {
    auto earlier = writer.fork_at(heads[back]);
    ASSERT_TRUE(earlier);
    AutoCommit reader = base_.fork();
    ASSERT_TRUE(reader.merge(*earlier));
    EXPECT_EQ(reader.get_heads(), heads[back]);
    EXPECT_EQ(*reader.text(text_), *earlier->text(text_));
  }
}

// A batch that refuses one change is applied again without it: the pastes it holds are taken
// in as they would be op by op, though their first reading was spent on the refused attempt.
TEST_P(RunIntake, PastesAppliedAgainAfterARefusedChange) {
  AutoCommit writer = base_.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x20}));
  ASSERT_TRUE(writer.splice_text(text_, 4, 0, kWide));
  writer.commit();
  ASSERT_TRUE(writer.splice_text(text_, 0, 0, kAscii));
  writer.commit();
  // A concurrent change of another writer that sets a key of an object nobody made.
  storage::AuthoredOp ghost;
  ghost.obj = storage::AuthoredId{99, ActorId(std::vector<std::uint8_t>{0x30})};
  ghost.key = std::string("k");
  ghost.action = 1;
  ghost.val = S::int_(1);
  const auto refused = storage::encode_change_chunk(
      storage::ChangeMeta{ActorId(std::vector<std::uint8_t>{0x30}), 1, 100000, 0, {}, base_.get_heads(), {}},
      std::vector<storage::AuthoredOp>{ghost});
  ASSERT_TRUE(refused);
  std::vector<std::uint8_t> batch = writer.save_after(base_.get_heads());
  batch.insert(batch.end(), refused->bytes().begin(), refused->bytes().end());
  const auto take = [&](bool runs) {
    op_set2::set_intake_runs(runs);
    AutoCommit reader = base_.fork().with_actor(ActorId(std::vector<std::uint8_t>{0x05}));
    EXPECT_FALSE(reader.load_incremental(batch));
    op_set2::set_intake_runs(true);
    return std::pair{*reader.text(text_), reader.save()};
  };
  const auto runs = take(true);
  const auto ops = take(false);
  EXPECT_EQ(runs.first, *writer.text(text_));
  EXPECT_EQ(runs.first, ops.first);
  EXPECT_TRUE(runs.second == ops.second);
}

INSTANTIATE_TEST_SUITE_P(Encodings, RunIntake,
                         ::testing::Values(TextEncoding::UnicodeCodePoint, TextEncoding::Utf8CodeUnit,
                                           TextEncoding::Utf16CodeUnit, TextEncoding::GraphemeCluster));

}  // namespace
}  // namespace plait
