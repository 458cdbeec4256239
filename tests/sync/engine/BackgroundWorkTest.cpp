/*
 * Checks that BackgroundWork runs its jobs in the order given, away from the calling thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sync/engine/BackgroundWork.h"

using namespace inkslate;

TEST(BackgroundWorkTest, RunsWorkOffTheCallingThreadOneAfterAnother) {
    BackgroundWork work;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;  // written only by the work, read once it is done
    std::atomic<bool> elsewhere{true};
    for (int i = 0; i < 20; ++i) {
        // The number is copied because the loop moves on before the job may run; the other locals
        // are shared, and the wait below outlasts the jobs.
        work.run([&, i] {
            if (std::this_thread::get_id() == caller) elsewhere = false;
            order.push_back(i);
        });
    }
    work.waitUntilIdle();
    EXPECT_TRUE(elsewhere);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
}
