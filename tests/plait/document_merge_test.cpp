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

}  // namespace
}  // namespace inkslate::plait
