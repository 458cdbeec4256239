/*
 * A first-in, first-out queue drained by a fixed set of threads, which sleep on `ready_` until
 * there is a task or a stop.
 */
#include "server/http/WorkPool.h"

#include <algorithm>

namespace inkslate::server {

WorkPool::WorkPool(std::size_t threads) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    shutdown();
}

void WorkPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void WorkPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    ready_.notify_all();
    // Joined without holding the mutex, since the workers need it to take the remaining tasks.
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

void WorkPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
            // An empty queue here means stopping, so queued tasks run before a thread leaves.
            if (waiting_.empty()) return;
            task = std::move(waiting_.front());
            waiting_.pop_front();
        }
        // Runs unlocked, so tasks can overlap and may post more.
        task();
    }
}

}  // namespace inkslate::server
