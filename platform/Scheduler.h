#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace inkslate {

// A handle to a scheduled task. Cancelling is idempotent; a cancelled task never runs.
// Dropping the handle does not cancel the task.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}

    void cancel() {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }
    bool isValid() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Runs tasks after a delay on the owner's thread, on a monotonic clock. The application
// implements it on Qt timers; tests use VirtualScheduler.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs task once, delay seconds from now (0 or less: at the next turn).
    virtual TaskHandle after(double delay, std::function<void()> task) = 0;
    // Seconds on the monotonic clock.
    virtual double now() const = 0;
};

}  // namespace inkslate
