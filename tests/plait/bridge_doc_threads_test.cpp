// The bridge document under several threads: merges in both directions at once, merges of a Doc
// with itself, and readers beside writers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plait/bridge/doc.h"

namespace inkslate::plait::bridge {
namespace {

// Each thread merges the other's document into its own, so both documents are in use from both
// sides at once. If two opposite merges could wait for each other, the joins would never return.
// Each thread writes a key of its own, which keeps the final values predictable.
TEST(BridgeDocThreads, MergesInBothDirectionsAtOnceFinish) {
  auto a = Doc::new_();
  auto b = Doc::new_();
  // Being constexpr, it can be read in the lambda below without a capture.
  constexpr int kRounds = 200;
  auto run = [](std::shared_ptr<Doc> self, std::shared_ptr<Doc> other, std::string key) {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(self->put_in_map(ObjId::ROOT(), key, ScalarValue::Int(i)));
      ASSERT_TRUE(self->merge(*other));
      ASSERT_TRUE(self->merge_with_patches(*other));
    }
  };
  std::thread ta(run, a, b, "a");
  std::thread tb(run, b, a, "b");
  ta.join();
  tb.join();
  // A thread's last put may come after the other's last merge, so one more merge each way is
  // needed before the heads can agree.
  ASSERT_TRUE(a->merge(*b));
  ASSERT_TRUE(b->merge(*a));
  EXPECT_EQ(a->map_keys(ObjId::ROOT()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->get_in_map(ObjId::ROOT(), "b"), Value::Scalar(ScalarValue::Int(kRounds - 1)));
  const auto ha = a->heads();
  const auto hb = b->heads();
  EXPECT_EQ(Heads(ha.begin(), ha.end()), Heads(hb.begin(), hb.end()));
}

// Here the source and the target are one object, so the call must not end up waiting for itself.
TEST(BridgeDocThreads, MergingADocWithItselfDoesNothing) {
  auto doc = Doc::new_();
  ASSERT_TRUE(doc->put_in_map(ObjId::ROOT(), "k", ScalarValue::Int(1)));
  // Commits the put first, so the comparison at the end sees only what the merges did.
  const auto heads = doc->heads();
  ASSERT_TRUE(doc->merge(*doc));
  auto patches = doc->merge_with_patches(*doc);
  ASSERT_TRUE(patches);
  EXPECT_TRUE(patches->empty());
  EXPECT_EQ(doc->heads(), heads);
}

// Every write adds the two letters "ab", so an odd size would mean that a reader saw half a write.
TEST(BridgeDocThreads, ReadersBesideWritersSeeWholeWrites) {
  auto doc = Doc::new_();
  auto text = *doc->put_object_in_map(ObjId::ROOT(), "t", ObjType::Text);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // The readers end however the writer does, a failed assertion included.
    struct StopReaders {
      std::atomic<bool>& stop;
      ~StopReaders() { stop = true; }
    } stopReaders{stop};
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(doc->splice_text(text, 0, 0, "ab"));
      // Commits at i = 0, 50 and so on up to 250, so reads fall both within open transactions and
      // around commits.
      if (i % 50 == 0) doc->heads();
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        auto t = doc->text(text);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->size() % 2, 0u);
        EXPECT_EQ(doc->length(text) % 2, 0u);
      }
    });
  }
  // The writer's end sets the stop flag, so the readers can be joined after it. All threads hold
  // references to locals of this test and must end before it does.
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(doc->length(text), 600u);
}

}  // namespace
}  // namespace inkslate::plait::bridge
