#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "platform/Scheduler.h"

namespace inkslate {

// A scheduler on virtual time for tests: nothing runs until the test advances the clock.
// Tasks due at the same moment run in the order they were scheduled.
class VirtualScheduler : public Scheduler {
public:
    TaskHandle after(double delay, std::function<void()> task) override;
    double now() const override { return now_; }

    // Moves the clock forward by seconds, running every task that falls due on the way
    // (including tasks scheduled by those tasks), each at its own due time.
    void advance(double seconds);
    // Runs tasks until none is left; answers how many ran.
    std::size_t runUntilIdle();
    // Number of scheduled tasks that are not cancelled.
    std::size_t pendingCount() const;

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::function<void()> task;
    };
    bool runNext(double limit);

    double now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<double, std::uint64_t>, Entry> queue_;
};

}  // namespace inkslate
