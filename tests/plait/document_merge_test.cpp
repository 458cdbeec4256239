// Concurrent edits of one text made by whole-text updates meet again: by merge in either
// direction, and by encoded changes. Concurrent puts over one character meet too, and the
// patches of each exchange that answers them follow the character the text shows.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plait/bridge/obj_id.h"
#include "plait/document.h"
#include "plait/engine/autocommit.h"
#include "plait/engine/plait.h"
#include "plait/sync_state.h"
#include "tests/engine/plait_writer.h"

namespace inkslate::plait {
namespace {

struct Forked {
  std::shared_ptr<Document> source = std::make_shared<Document>();
  std::shared_ptr<Document> fork;
  ObjId text = *source->putObject(ObjId::ROOT(), "text", ObjType::Text);
  Heads base;

  Forked() {
    EXPECT_TRUE(source->updateText(text, "hello world"));
    base = source->heads();
    fork = source->fork();
    EXPECT_TRUE(fork->updateText(text, "hello brave world"));
    EXPECT_TRUE(source->updateText(text, "hello world!"));
  }
};

TEST(DocumentMerge, UpdatesOnBothSidesOfAForkMeetInEveryWayOfExchange) {
  const std::vector<std::pair<std::string, std::function<std::shared_ptr<Document>(Forked&)>>> ways = {
      {"merge the fork into the source", [](Forked& f) {
         EXPECT_TRUE(f.source->merge(*f.fork));
         return f.source;
       }},
      {"merge the source into the fork", [](Forked& f) {
         EXPECT_TRUE(f.fork->merge(*f.source));
         return f.fork;
       }},
      {"apply the fork's encoded changes to the source", [](Forked& f) {
         EXPECT_TRUE(f.source->applyEncodedChanges(*f.fork->encodeChangesSince(f.base)));
         return f.source;
       }},
      {"apply the source's encoded changes to the fork", [](Forked& f) {
         EXPECT_TRUE(f.fork->applyEncodedChanges(*f.source->encodeChangesSince(f.base)));
         return f.fork;
       }},
      {"apply a whole save of the fork to the source", [](Forked& f) {
         EXPECT_TRUE(f.source->applyEncodedChanges(f.fork->save()));
         return f.source;
       }},
  };
  for (const auto& [name, exchange] : ways) {
    SCOPED_TRACE(name);
    Forked f;
    auto merged = exchange(f);
    EXPECT_EQ(*merged->text(f.text), "hello brave world!");
    EXPECT_EQ(*merged->textAt(f.text, f.base), "hello world");
  }
}

TEST(DocumentMerge, BothSidesEndEqualAfterExchangingEitherWay) {
  Forked f;
  ASSERT_TRUE(f.source->applyEncodedChanges(*f.fork->encodeChangesSince(f.base)));
  ASSERT_TRUE(f.fork->merge(*f.source));
  EXPECT_EQ(f.source->heads(), f.fork->heads());
  EXPECT_EQ(*f.fork->text(f.text), "hello brave world!");
  // Applying what is already there changes nothing.
  const Heads heads = f.source->heads();
  ASSERT_TRUE(f.source->applyEncodedChanges(*f.fork->encodeChangesSince(Heads{})));
  EXPECT_EQ(f.source->heads(), heads);
  EXPECT_TRUE(f.source->encodeChangesSince(heads)->empty());
}

TEST(DocumentMerge, HeadsAtKeepOnlyTheHeadsNoOtherIncludes) {
  Forked f;
  ASSERT_TRUE(f.source->merge(*f.fork));
  const Heads cases[] = {f.base, f.source->heads(), [&] {
                           Heads both = f.base;
                           both.insert(f.fork->heads().begin(), f.fork->heads().end());
                           return both;
                         }()};
  for (const Heads& heads : cases) {
    EXPECT_EQ(f.source->headsAt(heads).value(), f.source->forkAt(heads).value()->heads());
  }
  Heads withBase = f.fork->heads();
  withBase.insert(f.base.begin(), f.base.end());
  EXPECT_EQ(f.source->headsAt(withBase).value(), f.fork->heads());
  EXPECT_FALSE(Document().headsAt(f.base).has_value());
}

// The ops of the changes since some heads: each side's own edit, both after a merge, none at
// the heads themselves.
TEST(DocumentMerge, CountsTheOpsOfTheChangesSinceHeads) {
  Forked f;
  EXPECT_EQ(*f.fork->opCountSince(f.base), 6u);    // " brave" inserted
  EXPECT_EQ(*f.source->opCountSince(f.base), 1u);  // "!" appended
  ASSERT_TRUE(f.source->merge(*f.fork));
  EXPECT_EQ(*f.source->opCountSince(f.base), 7u);
  EXPECT_EQ(*f.source->opCountSince(f.source->heads()), 0u);
}

// Changes handed out as recorded (small edits, the last long paste) or rebuilt (an earlier long
// paste) among a fork's edit merged in are the ones a document loaded from the same history
// rebuilds, byte for byte and in order.
TEST(DocumentMerge, RecordedChangesEncodeAsTheRebuiltOnes) {
  Forked f;
  std::string pasted, again;
  for (int line = 0; line < 400; ++line) pasted += "line " + std::to_string(line) + " of a long paste\n";
  for (int line = 0; line < 400; ++line) again += "row " + std::to_string(line) + " of another paste\n";
  for (const std::string& text : {pasted, pasted + "typed", again, again + "typed"}) {
    ASSERT_TRUE(f.source->updateText(f.text, text));
    f.source->commitWith(std::nullopt, Date{});
  }
  ASSERT_TRUE(f.source->merge(*f.fork));
  ASSERT_TRUE(f.source->updateText(f.text, "joined " + again + "typed"));
  f.source->commitWith(std::nullopt, Date{});
  auto loaded = Document::load(f.source->save());
  ASSERT_TRUE(loaded);
  for (const Heads& since : {Heads{}, f.base}) EXPECT_EQ(*f.source->encodeChangesSince(since), *(*loaded)->encodeChangesSince(since));
}

// The byte offset of text unit index, none past the end: the texts here hold no joining
// characters, so a cluster is one code point.
std::optional<std::size_t> offsetOf(const std::string& s, std::uint64_t index, TextEncoding enc) {
  std::size_t at = 0;
  std::uint64_t units = 0;
  while (units < index && at < s.size()) {
    const auto c = static_cast<unsigned char>(s[at]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += enc == TextEncoding::utf8 ? len : enc == TextEncoding::utf16 && len == 4 ? 2 : 1;
    at += len;
  }
  if (units != index) return std::nullopt;
  return at;
}

// Each takes a change into a document from one that holds it, by one of the calls that answer
// with patches.
using Take = std::function<std::vector<Patch>(Document& into, Document& from, const Document::Bytes& change)>;
const std::vector<std::pair<std::string, Take>>& waysWithPatches() {
  static const std::vector<std::pair<std::string, Take>> ways = {
      {"merge", [](Document& into, Document& from, const Document::Bytes&) { return into.mergeWithPatches(from).value(); }},
      {"encoded changes", [](Document& into, Document&, const Document::Bytes& change) {
         return into.applyEncodedChangesWithPatches(change).value();
       }},
      {"sync", [](Document& into, Document& from, const Document::Bytes&) {
         SyncState theirs, ours;
         std::vector<Patch> all;
         for (int round = 0; round < 10; ++round) {
           const auto toInto = from.generateSyncMessage(theirs);
           if (toInto) {
             auto patches = into.receiveSyncMessageWithPatches(ours, *toInto);
             EXPECT_TRUE(patches);
             if (patches) all.insert(all.end(), patches->begin(), patches->end());
           }
           const auto toFrom = into.generateSyncMessage(ours);
           if (toFrom) {
             EXPECT_TRUE(from.receiveSyncMessage(theirs, *toFrom));
           }
           if (!toInto && !toFrom) return all;
         }
         ADD_FAILURE() << "sync never went quiet";
         return all;
       }},
  };
  return ways;
}

// A peer removes the character an element shows, never having seen the one a concurrent put
// left below it, and appends behind it: the patches of every exchange that answers them turn
// the text shown into the text held, in every encoding.
TEST(DocumentMerge, RemovingTheShownCharacterBringsBackTheOneBelowInThePatches) {
  using S = ::plait::ScalarValue;
  for (const auto enc : {TextEncoding::graphemeCluster, TextEncoding::unicodeScalar, TextEncoding::utf8,
                         TextEncoding::utf16}) {
    for (const auto& [name, take] : waysWithPatches()) {
      SCOPED_TRACE(name + " in encoding " + std::to_string(static_cast<int>(enc)));
      auto reader = std::make_shared<Document>(enc);
      const ObjId text = *reader->putObject(ObjId::ROOT(), "text", ObjType::Text);
      ASSERT_TRUE(reader->spliceText(text, 0, 0, "abc"));
      // Peers put over "b" at once, as only a peer writes: the higher actor's "x" shows.
      auto peer = [&](std::uint8_t actor) {
        auto loaded = ::plait::Plait::load(reader->save());
        EXPECT_TRUE(loaded);
        return std::move(*loaded).with_actor(::plait::ActorId(std::vector<std::uint8_t>(16, actor)));
      };
      ::plait::Plait lower = peer(0x11), remover = peer(0x22);
      const ::plait::ObjId inner = remover.exid_to_obj(*bridge::to_engine(text))->id;
      auto write = [&](::plait::Plait& p, auto&& ops) {
        ::plait::test::PlaitWriter w(p);
        ops(w);
        const auto change = w.finish();
        auto quiet = ::plait::patches::PatchLog::inactive();
        EXPECT_TRUE(p.apply_changes_log_patches({change}, quiet));
        return Document::Bytes(change.raw_bytes().begin(), change.raw_bytes().end());
      };
      const auto below = write(lower, [&](auto& w) { w.update(inner, 1, true, S::str("\xF0\x9F\x98\x80")); });
      const auto over = write(remover, [&](auto& w) { w.update(inner, 1, true, S::str("x")); });
      ASSERT_TRUE(reader->applyEncodedChanges(below));
      ASSERT_TRUE(reader->applyEncodedChanges(over));
      ASSERT_EQ(*reader->text(text), "axc");
      // The remover never saw the character below its own; it removes its own and appends.
      const auto removal = write(remover, [&](auto& w) {
        w.update(inner, 1, true, std::nullopt);
        w.insert(inner, 3, {S::str("!")}, true);
      });
      auto from = Document::load(remover.save());
      ASSERT_TRUE(from);
      std::string shown = *reader->text(text);
      for (const Patch& p : take(*reader, **from, removal)) {
        if (const auto* del = p.action.as<DeleteSeq>()) {
          const auto begin = offsetOf(shown, del->index, enc), end = offsetOf(shown, del->index + del->length, enc);
          ASSERT_TRUE(begin && end) << "a deletion past the end of " << shown;
          shown.erase(*begin, *end - *begin);
        } else if (const auto* splice = p.action.as<PatchAction::SpliceText>()) {
          const auto at = offsetOf(shown, splice->index, enc);
          ASSERT_TRUE(at) << "a splice past the end of " << shown;
          shown.insert(*at, splice->value);
        }
      }
      EXPECT_EQ(shown, *reader->text(text));
      EXPECT_EQ(*reader->text(text), "a\xF0\x9F\x98\x80" "c!");
    }
  }
}


// What shows again reaches the patches of every call that answers with them carrying the marks
// in force: a character a put brings back over one the reader holds deleted, and a text under a
// higher writer's value that the writer, never having seen the text, deletes.
TEST(DocumentMerge, WhatShowsAgainArrivesWithTheMarksInForceInEveryCallWithPatches) {
  using S = ::plait::ScalarValue;
  using Engine = ::plait::AutoCommit;
  const ::plait::ExId root;
  auto actor = [](std::uint8_t n) { return ::plait::ActorId(std::vector<std::uint8_t>(16, n)); };
  auto marked_text = [&](Engine& e) {
    const auto text = *e.put_object(root, "text", ::plait::ObjType::Text);
    EXPECT_TRUE(e.splice_text(text, 0, 0, "abc"));
    EXPECT_TRUE(e.mark(text, ::plait::marks::Mark{0, 3, "bold", S::boolean(true)}, ::plait::transaction::ExpandMark::None));
    e.commit();
    return text;
  };
  struct Intake {
    std::string name;
    Document::Bytes reader, source, change;
    std::string shown;  // the text the splices show
  };
  std::vector<Intake> intakes;
  {
    Engine base = Engine().with_actor(actor(1));
    const auto text = marked_text(base);
    Engine deleter = base.fork().with_actor(actor(2)), putter = base.fork().with_actor(actor(3));
    EXPECT_TRUE(deleter.delete_(text, ::plait::Prop(std::size_t{1})));
    deleter.commit();
    EXPECT_TRUE(putter.put(text, ::plait::Prop(std::size_t{1}), S::str("x")));
    putter.commit();
    Engine source = deleter.fork();
    EXPECT_TRUE(source.merge(putter));
    const auto change = *putter.get_last_local_change();
    intakes.push_back({"a put brings a deleted character back", deleter.save(), source.save(),
                       Document::Bytes(change.raw_bytes().begin(), change.raw_bytes().end()), "x"});
  }
  {
    Engine lower = Engine().with_actor(actor(2)), higher = Engine().with_actor(actor(3));
    marked_text(lower);
    EXPECT_TRUE(higher.put(root, "text", S::str("v")));
    higher.commit();
    Engine reader = lower.fork();
    EXPECT_TRUE(reader.merge(higher));
    EXPECT_TRUE(higher.delete_(root, "text"));
    higher.commit();
    Engine source = reader.fork();
    EXPECT_TRUE(source.merge(higher));
    const auto change = *higher.get_last_local_change();
    intakes.push_back({"a deleted value uncovers a text", reader.save(), source.save(),
                       Document::Bytes(change.raw_bytes().begin(), change.raw_bytes().end()), "abc"});
  }
  for (const Intake& intake : intakes) {
    for (const auto& [name, take] : waysWithPatches()) {
      SCOPED_TRACE(intake.name + " by " + name);
      auto into = Document::load(intake.reader);
      auto from = Document::load(intake.source);
      ASSERT_TRUE(into && from);
      std::string spliced;
      for (const Patch& p : take(**into, **from, intake.change)) {
        const auto* splice = p.action.as<PatchAction::SpliceText>();
        if (!splice) continue;
        spliced += splice->value;
        const auto bold = splice->marks.find("bold");
        EXPECT_TRUE(bold != splice->marks.end() && bold->second == Value::Scalar(ScalarValue::Boolean(true)))
            << "\"" << splice->value << "\" spliced without its mark";
      }
      EXPECT_EQ(spliced, intake.shown);
    }
  }
}

}  // namespace
}  // namespace inkslate::plait
