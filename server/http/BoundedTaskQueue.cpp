/*
 * Runs tasks on a fixed set of threads fed from a bounded first-in, first-out queue. One mutex
 * guards the queue and the stop flag; one condition wakes workers when a task arrives, the other
 * wakes producers when a slot frees.
 */
#include "server/http/BoundedTaskQueue.h"

namespace inkslate::server {

BoundedTaskQueue::BoundedTaskQueue(std::size_t workers, std::size_t maxWaiting)
    : maxWaiting_(std::max<std::size_t>(maxWaiting, 1)) {
    // At least one worker and one slot exist even when zero is asked for, otherwise enqueue could
    // block for good.
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) workers_.emplace_back([this] { work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() {
    shutdown();
}

void BoundedTaskQueue::enqueue(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [this] { return waiting_.size() < maxWaiting_ || stopping_; });
    waiting_.push_back(std::move(task));
    ready_.notify_one();
}

void BoundedTaskQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        // Makes a repeated call harmless, such as the destructor's after an explicit shutdown.
        if (stopping_ && workers_.empty()) return;
        stopping_ = true;
    }
    ready_.notify_all();
    space_.notify_all();
    // Joining happens without the mutex, which the workers need to drain the queue.
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

void BoundedTaskQueue::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
            // Queued connections are served even while stopping: each task closes its socket.
            if (waiting_.empty()) return;
            task = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // The slot is free once the task leaves the queue, so a producer may continue while the
        // task runs unlocked.
        space_.notify_one();
        task();
    }
}

}  // namespace inkslate::server
