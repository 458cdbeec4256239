// Concurrent edits of one text made by whole-text updates meet again: by merge in either
// direction, and by encoded changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "plait/document.h"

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

TEST(DocumentMerge, AnUpdateAtEarlierHeadsMergesAsAForkAtThemWould) {
  Forked f;
  auto fork = f.source->forkAt(f.base).value();
  ASSERT_TRUE(fork->updateText(f.text, "hello big world"));
  auto viaFork = f.source->fork();
  ASSERT_TRUE(viaFork->merge(*fork));

  const Heads before = f.source->heads();
  auto hash = f.source->updateTextAt(f.text, "hello big world", f.base);
  ASSERT_TRUE(hash.has_value() && hash->has_value());
  EXPECT_EQ(*f.source->text(f.text), *viaFork->text(f.text));
  EXPECT_EQ(*f.source->text(f.text), "hello big world!");
  // The change stands on the base alone: at its own heads the text is the one written.
  EXPECT_EQ(*f.source->textAt(f.text, Heads{**hash}), "hello big world");
  const auto deps = f.source->change(**hash)->deps;
  EXPECT_EQ(Heads(deps.begin(), deps.end()), f.base);
  Heads expected = before;
  expected.insert(**hash);
  EXPECT_EQ(f.source->heads(), expected);

  // Again at the same heads (this actor's last change lies outside them), and the history
  // travels whole to another document.
  ASSERT_TRUE(f.source->updateTextAt(f.text, "hi, hello world", f.base)->has_value());
  EXPECT_EQ(*f.source->text(f.text), "hi, hello big world!");
  auto loaded = Document::load(f.source->save()).value();
  EXPECT_EQ(*loaded->text(f.text), "hi, hello big world!");
  ASSERT_TRUE(f.fork->applyEncodedChanges(*f.source->encodeChangesSince(f.base)));
  ASSERT_TRUE(f.source->merge(*f.fork));
  EXPECT_EQ(*f.fork->text(f.text), *f.source->text(f.text));

  // The text the heads hold already writes nothing; heads the document lacks fail unchanged.
  const Heads now = f.source->heads();
  const std::string textNow = *f.source->text(f.text);
  EXPECT_EQ(f.source->updateTextAt(f.text, "hello world", f.base).value(), std::nullopt);
  Forked stranger;
  EXPECT_FALSE(f.source->updateTextAt(f.text, "other", stranger.source->heads()).has_value());
  EXPECT_EQ(f.source->heads(), now);
  EXPECT_EQ(*f.source->text(f.text), textNow);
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

}  // namespace
}  // namespace inkslate::plait
