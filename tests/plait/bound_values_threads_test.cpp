// Bound texts and counters under threads, with observers: writers through bound values and
// through the documents, readers, merges both ways and of a document with itself, bound values
// made and dropped while their documents are written. Run under ThreadSanitizer too: no race,
// no deadlock, and every increment arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plait/counter.h"
#include "plait/document.h"
#include "plait/plait_text.h"
#include "plait/utilities/value_tree.h"

namespace inkslate::plait {
namespace {

// A few threads that run the bound values' checks concurrently, as an application's would.
class PoolExecutor final : public TaskExecutor {
 public:
  explicit PoolExecutor(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }
  ~PoolExecutor() override { stop(); }

  void execute(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Runs what is queued, then ends the threads.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& w : workers_)
      if (w.joinable()) w.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

TEST(BoundValuesThreads, WritersReadersMergesAndObserversAgree) {
  constexpr int kIncrements = 150;
  constexpr int kRounds = 40;

  auto pool = std::make_shared<PoolExecutor>(3);
  auto a = std::make_shared<Document>();
  ASSERT_TRUE(a->put(ObjId::ROOT(), "n", ScalarValue::Counter(0)));
  auto body = PlaitText::make("start", a, "body", pool);
  ASSERT_TRUE(body);
  const ObjId bodyId = *body->objId();
  auto b = a->fork();

  // Observers that call back into the value, and so into the document, from the pool's threads.
  std::atomic<int> signals{0};
  std::vector<Subscription> observers;
  auto watchCounter = [&](const Counter& c) {
    observers.push_back(c.objectWillChange().connect([&signals, c] {
      (void)c.value();
      ++signals;
    }));
  };
  auto watchText = [&](const PlaitText& t) {
    observers.push_back(t.objectWillChange().connect([&signals, t] {
      (void)t.value();
      ++signals;
    }));
  };

  std::vector<Counter> counters;
  for (auto& doc : {a, a, b, b}) {
    auto c = Counter::make(0, doc, "n", pool);
    ASSERT_TRUE(c);
    counters.push_back(*c);
    watchCounter(*c);
  }
  auto textB = PlaitText::make(b, bodyId, pool);
  ASSERT_TRUE(textB);
  watchText(*body);
  watchText(*textB);

  std::atomic<std::int64_t> expected{0};
  std::vector<std::function<void()>> jobs;

  // Counter writers: increments through bound counters on both replicas.
  for (auto& c : counters) {
    jobs.emplace_back([&expected, c]() mutable {
      for (int i = 0; i < kIncrements; ++i) {
        c.increment(1);
        ++expected;
      }
    });
  }
  // Text writers through the bound texts, and one straight through the document.
  jobs.emplace_back([t = *body]() mutable {
    for (int i = 0; i < kRounds; ++i) t.setValue(t.value() + "a");
  });
  jobs.emplace_back([t = *textB]() mutable {
    for (int i = 0; i < kRounds; ++i) t.textBinding().set("b" + t.textBinding().get());
  });
  jobs.emplace_back([a, bodyId] {
    for (int i = 0; i < kRounds; ++i) (void)a->spliceText(bodyId, 0, 0, std::string("c"));
  });
  // Bound values made, bound, observed and dropped while the documents change.
  jobs.emplace_back([&expected, a, b, pool] {
    for (int i = 0; i < kRounds; ++i) {
      auto c = Counter::make(1, i % 2 ? a : b, "n", pool);
      ASSERT_TRUE(c);
      ++expected;
      auto sub = c->objectWillChange().connect([c = *c] { (void)c.description(); });
      PlaitText scratch("s", pool);
      ASSERT_TRUE(scratch.bind(i % 2 ? b : a, "scratch.t"));
      scratch.setValue("t" + std::to_string(i));
    }
  });
  // Readers.
  jobs.emplace_back([&, a, b] {
    for (int i = 0; i < kRounds; ++i) {
      for (auto& c : counters) (void)(c.value() + c.hashValue());
      (void)body->debugDescription();
      (void)textB->hashValue();
      (void)(counters[0] == counters[2]);
      (void)schema(*a);
      (void)equivalentContents(*a, *b);
    }
  });
  // Merges both ways at once, and of a document with itself.
  jobs.emplace_back([a, b] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(a->merge(*b));
      ASSERT_TRUE(a->merge(*a));
    }
  });
  jobs.emplace_back([a, b] {
    for (int i = 0; i < kRounds; ++i) ASSERT_TRUE(b->merge(*a));
  });

  // All released at once, so the jobs overlap from the start.
  std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
  std::vector<std::thread> threads;
  for (auto& job : jobs)
    threads.emplace_back([&start, &job] {
      start.arrive_and_wait();
      job();
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(a->merge(*b));
  ASSERT_TRUE(b->merge(*a));
  pool->stop();
  observers.clear();

  // No lost increment, on either replica and through every bound counter.
  EXPECT_EQ(expected.load(), 4 * kIncrements + kRounds);
  for (auto& c : counters) EXPECT_EQ(c.value(), expected.load());
  // Texts written by value overwrite each other's concurrent edits; the replicas still agree.
  EXPECT_EQ(body->value(), textB->value());
  EXPECT_TRUE(equivalentContents(*a, *b));
  EXPECT_GT(signals.load(), 0);
}

}  // namespace
}  // namespace inkslate::plait
