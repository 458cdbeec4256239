// The bound counter: binding, the arithmetic of a bound and an unbound counter (wrapping at the
// 64-bit edges), its change signal, and a counter whose counter another writer took away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plait/counter.h"
#include "plait/document.h"
#include "plait/log.h"
#include "tests/plait/manual_executor.h"

namespace inkslate::plait {
namespace {

using testing::EventCounter;
using testing::ManualExecutor;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct CapturedLog {
  CapturedLog()
      : previous(setLogSink([this](const LogRecord& r) {
          std::lock_guard lock(mutex);
          messages.push_back(r.category + ": " + r.message);
        })) {}
  ~CapturedLog() { setLogSink(previous); }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(messages, {});
  }
  std::mutex mutex;
  std::vector<std::string> messages;
  LogSink previous;
};

class CounterTest : public ::testing::Test {
 protected:
  // A document whose root key "n" holds the counter start.
  std::shared_ptr<Document> docWithCounter(std::int64_t start) {
    auto doc = std::make_shared<Document>();
    EXPECT_TRUE(doc->put(ObjId::ROOT(), "n", ScalarValue::Counter(start)));
    return doc;
  }
  std::int64_t stored(Document& doc, std::string_view key = "n") {
    auto v = doc.get(ObjId::ROOT(), key);
    EXPECT_TRUE(v && *v && (*v)->isScalar());
    return (*v)->scalar().counter();
  }
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
};

// One table for every way a value reaches the counter: binding adds the unbound value, assigning
// adds the difference, increment adds. Sums and differences wrap at the 64-bit edges.
TEST_F(CounterTest, BoundArithmeticTable) {
  enum class Op { bind, assign, increment };
  struct Row {
    const char* name;
    std::int64_t start;  // the document's counter
    Op op;
    std::int64_t arg;
    std::int64_t reads;
    int writes;  // will-change events of the document for the operation
  };
  const Row rows[] = {
      {"5 bound onto 10", 10, Op::bind, 5, 15, 1},
      {"0 bound onto 10 writes nothing", 10, Op::bind, 0, 10, 0},
      {"10 assigned 7", 10, Op::assign, 7, 7, 1},
      {"assigning the held value still increments by 0", 10, Op::assign, 10, 10, 1},
      {"increment by 5", 10, Op::increment, 5, 15, 1},
      {"increment by -20", 10, Op::increment, -20, -10, 1},
      {"sum past the top wraps", kMax, Op::increment, 1, kMin, 1},
      {"sum past the bottom wraps", kMin, Op::increment, -1, kMax, 1},
      {"difference past the range wraps", kMin, Op::assign, kMax, kMax, 1},
      {"difference the other way wraps", kMax, Op::assign, kMin, kMin, 1},
      {"bound sum wraps", kMax, Op::bind, 2, kMin + 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto doc = docWithCounter(row.start);
    Counter counter(row.op == Op::bind ? row.arg : 0, executor);
    if (row.op != Op::bind) {
      ASSERT_TRUE(counter.bind(doc, "n"));
    }
    EventCounter writes(doc->objectWillChange());
    switch (row.op) {
      case Op::bind:
        ASSERT_TRUE(counter.bind(doc, "n"));
        EXPECT_EQ(counter.unboundStorage(), 0);
        break;
      case Op::assign:
        counter.setValue(row.arg);
        break;
      case Op::increment:
        counter.increment(row.arg);
        break;
    }
    EXPECT_EQ(writes.count(), row.writes);
    EXPECT_EQ(counter.value(), row.reads);
    EXPECT_EQ(stored(*doc), row.reads);
  }
}

TEST_F(CounterTest, UnboundArithmeticWrapsAndBindingAddsTheTotalInOneIncrement) {
  Counter counter(kMax, executor);
  counter.increment(1);
  EXPECT_EQ(counter.value(), kMin);
  counter.setValue(3);
  counter.increment(4);
  EXPECT_FALSE(counter.isBound());
  EXPECT_EQ(counter.value(), 7);

  auto doc = docWithCounter(10);
  EventCounter writes(doc->objectWillChange());
  ASSERT_TRUE(counter.bind(doc, "n"));
  EXPECT_EQ(writes.count(), 1);
  EXPECT_EQ(counter.value(), 17);
}

// An assignment is an increment by the difference, never a put: another replica's concurrent
// increment survives the merge.
TEST_F(CounterTest, AssignmentWritesTheDifferenceSoConcurrentIncrementsAddUp) {
  auto doc = docWithCounter(10);
  auto replica = doc->fork();
  auto counter = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("n"), executor);
  ASSERT_TRUE(counter);
  counter->setValue(7);  // writes -3
  ASSERT_TRUE(replica->increment(ObjId::ROOT(), "n", 5));
  ASSERT_TRUE(doc->merge(*replica));
  EXPECT_EQ(counter->value(), 12);
}

TEST_F(CounterTest, InitFiveOntoTenAtAPathReadsFifteen) {
  auto doc = docWithCounter(10);
  auto counter = Counter::make(5, doc, "n", executor);
  ASSERT_TRUE(counter);
  EXPECT_TRUE(counter->isBound());
  EXPECT_EQ(counter->value(), 15);
  EXPECT_EQ(counter->unboundStorage(), 0);
}

TEST_F(CounterTest, BindingWhereNoCounterIsChangesNothing) {
  auto doc = std::make_shared<Document>();
  ASSERT_TRUE(doc->put(ObjId::ROOT(), "int", ScalarValue::Int(3)));
  auto map = doc->putObject(ObjId::ROOT(), "map", ObjType::Map);
  ASSERT_TRUE(map);

  for (const char* path : {"int", "absent", "map", "map.absent"}) {
    SCOPED_TRACE(path);
    Counter counter(4, executor);
    auto bound = counter.bind(doc, path);
    ASSERT_FALSE(bound);
    EXPECT_EQ(std::get<BindingError>(bound.error()), BindingError::NotCounter());
    EXPECT_FALSE(counter.isBound());
    EXPECT_EQ(counter.value(), 4);
  }

  // A missing container is a lookup error and nothing gets created; so is the empty path.
  for (const char* path : {"missing.n", "map.missing.n", ""}) {
    SCOPED_TRACE(path);
    Counter counter(4, executor);
    auto bound = counter.bind(doc, path);
    ASSERT_FALSE(bound);
    EXPECT_TRUE(std::holds_alternative<CodingKeyLookupError>(bound.error()));
    EXPECT_FALSE(counter.isBound());
  }
  EXPECT_EQ(doc->keys(ObjId::ROOT()), (std::vector<std::string>{"int", "map"}));
  EXPECT_TRUE(doc->keys(*map).empty());

  Counter counter(0, executor);
  auto unparsed = counter.bind(doc, "1abc");
  ASSERT_FALSE(unparsed);
  EXPECT_TRUE(std::holds_alternative<PathParseError>(unparsed.error()));
  EXPECT_EQ(errorDescription(unparsed.error()), "1abc");
}

TEST_F(CounterTest, BoundByContainerAndListIndex) {
  auto doc = std::make_shared<Document>();
  auto list = doc->putObject(ObjId::ROOT(), "list", ObjType::List);
  ASSERT_TRUE(list);
  for (std::int64_t i = 0; i < 5; ++i) ASSERT_TRUE(doc->insert(*list, i, ScalarValue::Counter(i * 10)));

  auto third = Counter::make(doc, *list, AnyCodingKey::index(3), executor);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->isBound());
  EXPECT_EQ(third->value(), 30);
  third->increment(2);
  auto v = doc->get(*list, std::uint64_t{3});
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->scalar(), ScalarValue::Counter(32));

  auto notCounter = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("list"), executor);
  ASSERT_FALSE(notCounter);
  EXPECT_EQ(std::get<BindingError>(notCounter.error()), BindingError::NotCounter());

  // Through a path too: the list index is the path's last key.
  auto byPath = Counter::make(0, doc, "list.[4]", executor);
  ASSERT_TRUE(byPath);
  EXPECT_EQ(byPath->value(), 40);
}

TEST_F(CounterTest, EqualityHashDescriptionAndSharing) {
  auto doc = std::make_shared<Document>();
  ASSERT_TRUE(doc->put(ObjId::ROOT(), "a", ScalarValue::Counter(-42)));
  ASSERT_TRUE(doc->put(ObjId::ROOT(), "b", ScalarValue::Counter(1)));
  auto a = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("a"), executor);
  auto b = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("b"), executor);
  ASSERT_TRUE(a && b);
  // Bound counters compare by their container only; their hashes carry the value.
  EXPECT_EQ(*a, *b);
  EXPECT_NE(a->hashValue(), b->hashValue());
  EXPECT_EQ(a->description(), "-42");

  EXPECT_EQ(Counter(3), Counter(3));
  EXPECT_NE(Counter(3), Counter(4));
  EXPECT_EQ(Counter(3).hashValue(), Counter(3).hashValue());
  EXPECT_EQ(Counter(-42, executor), *a);  // unbound against bound: by value

  // Copies are the same instance.
  Counter original(1, executor);
  Counter copy = original;
  copy.increment(1);
  EXPECT_EQ(original.value(), 2);
}

TEST_F(CounterTest, SignalsAfterAnotherWritersChangeNotAfterItsOwnAssignment) {
  auto doc = docWithCounter(10);
  auto counter = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("n"), executor);
  ASSERT_TRUE(counter);
  EventCounter signals(counter->objectWillChange());

  ASSERT_TRUE(doc->increment(ObjId::ROOT(), "n", 1));  // another writer
  EXPECT_EQ(signals.count(), 0);                      // not before the task has run
  executor->runAll();
  EXPECT_EQ(signals.count(), 1);

  counter->setValue(20);  // its own assignment is known before it is written
  executor->runAll();
  EXPECT_EQ(signals.count(), 1);

  counter->increment(5);  // its own increment is recorded only after the write
  executor->runAll();
  EXPECT_EQ(signals.count(), 2);

  ASSERT_TRUE(doc->put(ObjId::ROOT(), "other", ScalarValue::Int(1)));  // another key
  executor->runAll();
  EXPECT_EQ(signals.count(), 2);
  EXPECT_EQ(counter->value(), 25);
}

// Without an executor of its own, the check runs on the process's background thread.
TEST_F(CounterTest, TheDefaultExecutorRunsTheCheckOnItsOwnThread) {
  auto doc = docWithCounter(10);
  auto counter = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("n"));
  ASSERT_TRUE(counter);
  std::promise<std::thread::id> signalled;
  auto once = std::make_shared<std::once_flag>();
  auto sub = counter->objectWillChange().connect([&signalled, once] {
    std::call_once(*once, [&] { signalled.set_value(std::this_thread::get_id()); });
  });
  ASSERT_TRUE(doc->increment(ObjId::ROOT(), "n", 1));
  auto future = signalled.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST_F(CounterTest, DroppedCounterStopsNeitherTheSignalNorTheProcess) {
  auto doc = docWithCounter(10);
  auto counter = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("n"), executor);
  ASSERT_TRUE(counter);
  Counter dropped(0, executor);
  ASSERT_TRUE(dropped.bind(doc, "n"));
  { Counter gone = std::move(dropped); }  // the instance is gone: its check does nothing
  ASSERT_TRUE(doc->increment(ObjId::ROOT(), "n", 1));
  EXPECT_GE(executor->runAll(), 1u);
  EXPECT_EQ(counter->value(), 11);
}

// Another writer deletes the counter, or puts a text where it was: the counter logs why and
// reads 0, and its writes write nothing; nothing stops.
TEST_F(CounterTest, LostCounterLogsAndReadsZero) {
  CapturedLog log;
  const std::string notCounter = "Path location and key or index does not reference a Counter.";
  struct Takeover {
    const char* name;
    std::function<void(Document&)> apply;
  };
  const Takeover takeovers[] = {
      {"deleted", [](Document& d) { ASSERT_TRUE(d.delete_(ObjId::ROOT(), "n")); }},
      {"text put there", [](Document& d) { ASSERT_TRUE(d.putObject(ObjId::ROOT(), "n", ObjType::Text)); }},
      {"merged deletion", [](Document& d) {
         auto other = d.fork();
         ASSERT_TRUE(other->delete_(ObjId::ROOT(), "n"));
         ASSERT_TRUE(d.merge(*other));
       }},
  };
  for (const Takeover& t : takeovers) {
    SCOPED_TRACE(t.name);
    auto doc = docWithCounter(10);
    auto counter = Counter::make(doc, ObjId::ROOT(), AnyCodingKey("n"), executor);
    ASSERT_TRUE(counter);
    EventCounter signals(counter->objectWillChange());
    t.apply(*doc);
    executor->runAll();  // the check reads 0 now: a change
    EXPECT_EQ(signals.count(), 1);
    log.take();

    EXPECT_EQ(counter->value(), 0);
    EXPECT_EQ(counter->description(), "0");
    EventCounter writes(doc->objectWillChange());
    counter->setValue(3);
    counter->increment(2);
    counter->valueBinding().set(9);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(counter->valueBinding().get(), 0);
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "Document: Error attempting to read text value from objectId ObjId.ROOT: " + notCounter,
                              "Document: Error attempting to read text value from objectId ObjId.ROOT: " + notCounter,
                              "Document: Error attempting to write '3' to objectId ObjId.ROOT: " + notCounter,
                              "Document: Error attempting to increment counter by '2' to objectId ObjId.ROOT key n: " +
                                  notCounter,
                              "Document: Error attempting to write '9' to objectId ObjId.ROOT: " + notCounter,
                              "Document: Error attempting to read text value from objectId ObjId.ROOT: " + notCounter,
                          }));
  }

  // At a list index the increment's text names the index.
  auto doc = std::make_shared<Document>();
  auto list = doc->putObject(ObjId::ROOT(), "l", ObjType::List);
  ASSERT_TRUE(list && doc->insert(*list, 0, ScalarValue::Counter(1)));
  auto counter = Counter::make(doc, *list, AnyCodingKey::index(0), executor);
  ASSERT_TRUE(counter);
  ASSERT_TRUE(doc->delete_(*list, std::uint64_t{0}));
  log.take();
  counter->increment(2);
  auto messages = log.take();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Error attempting to increment counter by '2' to objectId ObjId("), std::string::npos);
  EXPECT_NE(messages[0].find(" key [0]: "), std::string::npos);
}

}  // namespace
}  // namespace inkslate::plait
