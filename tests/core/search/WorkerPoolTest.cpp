#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/search/WorkerPool.h"

using namespace inkslate;

// Several callers at once, each with its own number of slices: every slice of every call
// runs exactly once, and each call returns only after all of its slices ran.
TEST(WorkerPool, EverySliceOnceWithSeveralCallers) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 200; ++round) {
                std::size_t slices = static_cast<std::size_t>(1 + (round + c) % 9);
                std::vector<std::atomic<int>> runs(slices);
                WorkerPool::shared().run(slices, [&](std::size_t slice) { runs[slice].fetch_add(1); });
                for (auto& count : runs)
                    if (count.load() != 1) ++wrong;
            }
        });
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A slice that throws does not stop the others; the caller gets the exception after them.
TEST(WorkerPool, ThrownAfterAllSlicesRan) {
    std::atomic<int> ran{0};
    EXPECT_THROW(WorkerPool::shared().run(6,
                                          [&](std::size_t slice) {
                                              ran.fetch_add(1);
                                              if (slice == 2) throw std::runtime_error("slice failed");
                                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 6);
    WorkerPool::shared().run(0, [&](std::size_t) { ran.fetch_add(100); });
    EXPECT_EQ(ran.load(), 6);
}
