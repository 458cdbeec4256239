// The bridge's read/write lock: a writer left by an exception poisons it, a reader does not, and
// entering a poisoned lock stops the process; a waiting writer is not held off by new readers.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "plait/bridge/poison_lock.h"

namespace inkslate::plait::bridge {
namespace {

TEST(BridgePoisonLock, OnlyAnAbandonedWriterPoisons) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PoisonLock lock;
  try {
    PoisonLock::Shared read(lock);
    throw std::runtime_error("reader fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
  { PoisonLock::Exclusive write(lock); }
  EXPECT_FALSE(lock.poisoned());
  try {
    PoisonLock::Exclusive write(lock);
    throw std::runtime_error("writer fails half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  EXPECT_DEATH({ PoisonLock::Shared read(lock); }, "poisoned");
  EXPECT_DEATH({ PoisonLock::Exclusive write(lock); }, "poisoned");
}

TEST(BridgePoisonLock, AWriterInsideAnUnwindingCallerDoesNotPoisonByMistake) {
  PoisonLock lock;
  struct WritesWhileUnwinding {
    PoisonLock& lock;
    ~WritesWhileUnwinding() { PoisonLock::Exclusive write(lock); }
  };
  try {
    WritesWhileUnwinding w{lock};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.poisoned());
}

TEST(BridgePoisonLock, AWriterGetsInAmongBusyReaders) {
  PoisonLock lock;
  std::atomic<bool> written{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!written) PoisonLock::Shared read(lock);
    });
  }
  {
    PoisonLock::Exclusive write(lock);
    written = true;
  }
  for (auto& r : readers) r.join();
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace inkslate::plait::bridge
