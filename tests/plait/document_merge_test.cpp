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

// A peer removes the character an element shows, never having seen the one a concurrent put
// left below it, and appends behind it: the patches of every exchange that answers them turn
// the text shown into the text held, in every encoding.
TEST(DocumentMerge, RemovingTheShownCharacterBringsBackTheOneBelowInThePatches) {
  using S = ::plait::ScalarValue;
  // Each takes the removing change into a document from one that holds it.
  using Take = std::function<std::vector<Patch>(Document& into, Document& from, const Document::Bytes& change)>;
  const std::vector<std::pair<std::string, Take>> ways = {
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
  for (const auto enc : {TextEncoding::graphemeCluster, TextEncoding::unicodeScalar, TextEncoding::utf8,
                         TextEncoding::utf16}) {
    for (const auto& [name, take] : ways) {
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

}  // namespace
}  // namespace inkslate::plait
