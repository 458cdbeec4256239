// Documents used from several threads at once: writers, readers, observers that come and go,
// and merges in both directions and of a document with itself. Run under ThreadSanitizer to see
// races; here every thread must finish and no increment may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "plait/document.h"

namespace inkslate::plait {
namespace {

const ObjId& ROOT = ObjId::ROOT();

// Runs each job on its own thread, all released at once, and waits for every one.
void together(const std::vector<std::function<void()>>& jobs) {
  std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
  std::vector<std::thread> threads;
  for (const auto& job : jobs)
    threads.emplace_back([&start, &job] {
      start.arrive_and_wait();
      job();
    });
  for (auto& t : threads) t.join();
}

TEST(DocumentThreads, WritersReadersObserversAndMergesBothWaysLoseNothing) {
  constexpr int kRounds = 150;
  auto a = std::make_shared<Document>();
  const ObjId text = *a->putObject(ROOT, "text", ObjType::Text);
  ASSERT_TRUE(a->put(ROOT, "count", ScalarValue::Counter(0)));
  auto b = a->fork();

  std::atomic<long> willA{0}, didA{0}, willB{0}, didB{0};
  Subscription keepA = a->objectWillChange().connect([&] { ++willA; });
  Subscription keepDidA = a->objectDidChange().connect([&] { ++didA; });
  Subscription keepB = b->objectWillChange().connect([&] { ++willB; });
  Subscription keepDidB = b->objectDidChange().connect([&] { ++didB; });

  auto writer = [&](std::shared_ptr<Document> d, std::string tag) {
    return [d, tag, &text] {
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(d->increment(ROOT, "count", 1));
        EXPECT_TRUE(d->put(ROOT, tag, ScalarValue::Int(i)));
        if (i % 3 == 0) {
          EXPECT_TRUE(d->spliceText(text, 0, 0, tag.substr(0, 1)));
        }
        if (i % 25 == 0) {
          auto now = d->text(text);
          ASSERT_TRUE(now);
          EXPECT_TRUE(d->updateText(text, *now + "."));
        }
      }
    };
  };
  auto reader = [&](std::shared_ptr<Document> d) {
    return [d, &text] {
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(d->text(text));
        EXPECT_TRUE(d->get(ROOT, "count"));
        (void)d->keys(ROOT);
        (void)d->heads();
        if (i % 10 == 0) (void)d->save();
        // Holding the lock across several reads, as the value mapping does.
        std::lock_guard hold(d->lock());
        EXPECT_TRUE(d->getUnlocked(ROOT, "count"));
        EXPECT_EQ(d->length(text), d->text(text)->size());
      }
    };
  };
  auto merger = [&](std::shared_ptr<Document> into, std::shared_ptr<Document> from) {
    return [into, from] {
      for (int i = 0; i < kRounds / 3; ++i) {
        EXPECT_TRUE(into->merge(*from));
        if (i % 5 == 0) {
          EXPECT_TRUE(into->merge(*into));
        }
        if (i % 7 == 0) {
EXPECT_TRUE(into->mergeWithPatches(*from));
}
      }
    };
  };
  // Observers connecting and letting go while writes signal.
  auto observer = [&](std::shared_ptr<Document> d) {
    return [d] {
      for (int i = 0; i < kRounds; ++i) {
        std::atomic<int> seen{0};
        Subscription s = d->objectDidChange().connect([&seen] { ++seen; });
        Subscription w = d->objectWillChange().connect([&seen] { ++seen; });
      }
    };
  };

  together({writer(a, "a"), writer(b, "b"), writer(a, "x"), reader(a), reader(b), merger(a, b), merger(b, a),
            observer(a), observer(b)});

  ASSERT_TRUE(a->merge(*b));
  ASSERT_TRUE(b->merge(*a));
  EXPECT_EQ(a->heads(), b->heads());
  EXPECT_EQ(a->get(ROOT, "count")->value(), Value::Scalar(ScalarValue::Counter(3 * kRounds)));
  EXPECT_EQ(b->get(ROOT, "count")->value(), Value::Scalar(ScalarValue::Counter(3 * kRounds)));
  EXPECT_EQ(*a->text(text), *b->text(text));
  // Every write signalled once before and once after.
  EXPECT_EQ(willA.load(), didA.load());
  EXPECT_EQ(willB.load(), didB.load());
}

TEST(DocumentThreads, MergesInBothDirectionsAtOnceNeverDeadlock) {
  auto a = std::make_shared<Document>();
  ASSERT_TRUE(a->put(ROOT, "k", ScalarValue::Int(0)));
  auto b = a->fork();
  auto c = a->fork();
  std::vector<std::function<void()>> jobs;
  for (auto [into, from] : {std::pair{a, b}, std::pair{b, a}, std::pair{b, c}, std::pair{c, a}, std::pair{a, c},
                            std::pair{c, b}}) {
    jobs.push_back([into, from] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(into->put(ROOT, "k", ScalarValue::Int(i)));
        EXPECT_TRUE(into->merge(*from));
        EXPECT_TRUE(into->applyEncodedChanges(*from->encodeChangesSince(into->heads())));
      }
    });
  }
  together(jobs);
  ASSERT_TRUE(a->merge(*b));
  ASSERT_TRUE(a->merge(*c));
  ASSERT_TRUE(b->merge(*a));
  ASSERT_TRUE(c->merge(*a));
  EXPECT_EQ(a->heads(), b->heads());
  EXPECT_EQ(a->heads(), c->heads());
}

}  // namespace
}  // namespace inkslate::plait
