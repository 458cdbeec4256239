/*
 * Keeps tasks in a map ordered by due time, then by a running number, and runs them on the
 * caller's thread as the clock is moved.
 */
#include "platform/VirtualScheduler.h"

#include <algorithm>
#include <limits>

namespace inkslate {

TaskHandle VirtualScheduler::after(double delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // A negative delay counts as zero, so no task is due in the past.
    queue_.emplace(std::make_pair(now_ + std::max(delay, 0.0), sequence_++), Entry{cancelled, std::move(task)});
    return TaskHandle(cancelled);
}

bool VirtualScheduler::runNext(double limit) {
    while (!queue_.empty()) {
        auto first = queue_.begin();
        if (first->first.first > limit) return false;
        now_ = std::max(now_, first->first.first);
        // The entry leaves the queue before its task runs, because the task may schedule others or
        // count the pending ones.
        Entry entry = std::move(first->second);
        queue_.erase(first);
        // A cancelled entry is dropped without being counted as a run.
        if (entry.cancelled->load()) continue;
        entry.task();
        return true;
    }
    return false;
}

void VirtualScheduler::advance(double seconds) {
    double target = now_ + seconds;
    while (runNext(target)) {
    }
    // With tasks due at 2 and 5, advance(3) from 0 runs the first at 2 and leaves the clock at 3.
    now_ = target;
}

std::size_t VirtualScheduler::runUntilIdle() {
    std::size_t ran = 0;
    while (runNext(std::numeric_limits<double>::infinity())) ++ran;
    return ran;
}

std::size_t VirtualScheduler::pendingCount() const {
    return static_cast<std::size_t>(std::count_if(queue_.begin(), queue_.end(),
        [](const auto& item) { return !item.second.cancelled->load(); }));
}

}  // namespace inkslate
