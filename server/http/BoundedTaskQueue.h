#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace inkslate::server {

// The HTTP server's connection queue: a fixed number of worker threads and a bounded number of
// accepted connections waiting for one. When both are taken, `enqueue` waits, so the server
// stops accepting and new connections wait in the kernel's backlog; no accepted connection is
// ever dropped without its socket being closed. `shutdown` lets every queued connection be
// served, then joins the workers.
class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue(std::size_t workers, std::size_t maxWaiting);
    ~BoundedTaskQueue() override;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<std::function<void()>> waiting_;
    std::size_t maxWaiting_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace inkslate::server
